// fennrel program entry.
#include <cstdio>

int main(int argc, char** argv) {
    (void)argc;
    std::printf("fennrel: usage: %s [--headless] [--bios PATH] [--game PATH] [--disc PATH]\n",
                argc > 0 ? argv[0] : "fennrel");
    std::printf("fennrel: the host session is not built yet; nothing to run.\n");
    return 0;
}
