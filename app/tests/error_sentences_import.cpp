// The import's error cases for the error-sentence test.
#include "import/note_share_loader.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wordstest {

std::vector<std::pair<std::string, std::function<void()>>> importErrorCases() {
    using tessaron::NoteShareLoader::ShareError;
    return {
        {"NoteShareLoader::ShareError imageUnavailable", [] { throw ShareError(ShareError::imageUnavailable); }},
        {"NoteShareLoader::ShareError capacity", [] { throw ShareError(ShareError::capacity); }},
    };
}

} // namespace wordstest
