#include "ocr/results/ocr_knowledge_import.h"

#include "core/error.h"
#include "imaging/image_encoding.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"

#include <QBuffer>

namespace tessaron {

QString OCRKnowledgeImport::imageReference() const {
    return id_.toString(QUuid::WithoutBraces).toUpper();
}

const KnowledgeDocumentImport &OCRKnowledgeImport::prepare() {
    if (importer_) return *importer_;
    QString text = L10n::knowledge(KnowledgeUIKey::ocr_noteHeading) + markdown_;
    KnowledgeDocumentImport record{id_, {}, {}};
    if (!image_.isNull()) {
        const auto encoder = encode ? encode : encodePNG;
        const QByteArray png = encoder(image_);
        if (png.isEmpty())
            throw Error(QStringLiteral("png"), 1, QStringLiteral("the image could not be encoded as PNG"));
        text += L10n::knowledge(KnowledgeUIKey::ocr_imageSection, {imageReference()});
        record.attachments.insert(id_, png);
    }
    record.markdown = text;
    importer_ = record;
    return *importer_;
}

} // namespace tessaron
