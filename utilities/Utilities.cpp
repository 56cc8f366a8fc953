// A single global integer with external linkage, initialized to zero.
int placeholder_utilities = 0;
