# the Parts and the program
