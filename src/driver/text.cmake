# text component: filled in by its owner.
