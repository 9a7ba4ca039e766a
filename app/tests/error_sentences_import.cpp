// The import's error cases for the error-sentence test.
#include "import/local_document_converter.h"
#include "import/note_share_loader.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace wordstest {

std::vector<std::pair<std::string, std::function<void()>>> importErrorCases() {
    using tessaron::LocalDocumentConverter;
    using tessaron::NoteShareLoader::ShareError;
    return {
        {"NoteShareLoader::ShareError imageUnavailable", [] { throw ShareError(ShareError::imageUnavailable); }},
        {"NoteShareLoader::ShareError capacity", [] { throw ShareError(ShareError::capacity); }},
        {"converter unavailable",
         [] { throw LocalDocumentConverter::Failure(LocalDocumentConverter::Failure::unavailable); }},
        {"converter timeout", [] { throw LocalDocumentConverter::Failure(LocalDocumentConverter::Failure::timeout); }},
        {"converter failed", [] { throw LocalDocumentConverter::Failure(LocalDocumentConverter::Failure::failed); }},
    };
}

} // namespace wordstest
