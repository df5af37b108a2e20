/* A process that does nothing: what starting a static executable costs, and
   all that a runner adds to each child it starts. bench/run.sh builds it as
   the release executable is built and reports each command's work above it. */
int main(void) { return 0; }
