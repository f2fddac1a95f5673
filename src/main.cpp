#include <cstdio>

// The window shell is not part of this build yet; say so rather than pretend to start.
int main() {
    (void)std::fputs(
        "torva-launcher: the launcher window is not built yet; "
        "build/bin/torva-invoke drives the native commands meanwhile\n",
        stderr);
    return 1;
}
