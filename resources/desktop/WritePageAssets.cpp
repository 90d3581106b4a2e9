// Writes the files every wizard page refers to (style sheet, icon, logo) into a folder, from
// the same resources and writers the agent uses at start. The install step ships them in the
// all-users data folder so that they exist before the first start.
//   ft-write-page-assets FOLDER
#include "platform/LastError.h"
#include "resources/PageAsset.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    if (dir.back() != '/')
        dir += '/';
    struct Asset {
        const char* name;
        unsigned id;
        std::unique_ptr<ft::CPageAsset> writer;
    };
    Asset assets[] = {
        {"logo.bmp", ft::kLogoBitmapId, std::make_unique<ft::CBitmapAsset>()},
        {"icon.bmp", ft::kIconBitmapId, std::make_unique<ft::CBitmapAsset>()},
        {"update.css", ft::kStyleSheetStringId, std::make_unique<ft::CTextAsset>()},
    };
    for (Asset& asset : assets) {
        const std::string path = dir + asset.name;
        if (!asset.writer->Write(path, asset.id)) {
            const ft::ErrorRecord& error = ft::GetLastErrorRecord();
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(),
                         error.domain == ft::ErrorDomain::System && error.code != 0 ? std::strerror(error.code)
                                                                                    : "resource missing");
            return 1;
        }
    }
    return 0;
}
