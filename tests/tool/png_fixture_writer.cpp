// Writes, with the build machine's libpng, every PNG file that the Windows
// tests read (png_inputs.h), each named after its content:
//   png_fixture_writer FOLDER
// The list of names, FOLDER/manifest.txt, comes last.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/tool/png_inputs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: png_fixture_writer FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::string manifest;
    for (const PngImage& image : pngInputs()) {
        const std::string name = pngFixtureName(image);
        if (!writePng(folder + "/" + name, image)) {
            fprintf(stderr, "png_fixture_writer: cannot write %s/%s\n", folder.c_str(), name.c_str());
            return 1;
        }
        manifest += name + "\n";
    }
    std::ofstream(folder + "/manifest.txt", std::ios::binary) << manifest;
    return 0;
}
