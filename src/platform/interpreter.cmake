# interpreter component: filled in by its owner.
