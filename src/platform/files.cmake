# files component: filled in by its owner.
