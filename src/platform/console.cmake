# console component: filled in by its owner.
