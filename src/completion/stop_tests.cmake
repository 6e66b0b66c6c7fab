# Whole-program stops of the built binary on real stores: kills, closed
# pipes, size limits, and a FAT volume mounted through FUSE.
