// Entry point; the shell is being built.
#ifndef BRIMVALE_TESTING
int main() { return 0; }
#endif
