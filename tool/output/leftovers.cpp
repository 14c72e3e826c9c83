#include "tool/output/leftovers.h"

#include "tool/platform/system.h"

std::vector<std::string> leftoversIn(const std::string& folder) {
    std::vector<std::string> left;
    sys::Held held;
    if (sys::holdOutputFolder(folder, held) != 0) return left;
    for (const std::string& name :
         sys::folderEntriesStartingWith(held, sys::TEMPORARY_PREFIX, sys::leftoverFoldersPossible(held))) {
        long process = 0;
        if (!sys::temporaryFolderOwner(name, process) || process == sys::processId() || !sys::processGone(process))
            continue;
        // Looked at once its process is known to be gone: a run that ended
        // meanwhile has removed its own, and another user's is not vouched for.
        if (sys::isOwnTemporary(sys::lookIn(held, name))) left.push_back(folder == "." ? name : sys::joinPath(folder, name));
    }
    sys::release(held);
    return left;
}
