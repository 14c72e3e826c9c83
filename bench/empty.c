/* The least a process can be: bench/run times `xbm --version` against it. */
int main(void) { return 0; }
