/*
 * Writes a file content's fields to its JSON form, reads them back, and compares two file
 * contents.
 */
#include "imlib/app/file_message_content.h"

namespace ZeltIM {

std::string FileMessageContent::encode() const {
    return writeObject([&](json::Writer& w) {
        json::member(w, "fileUrl", remoteUrl);
        json::memberWhenSet(w, "extra", extra);
        json::member(w, "name", name);
        // The size goes out as a JSON unsigned number, and decode also accepts a decimal string,
        // so both forms read back.
        json::key(w, "size");
        w.Uint(size);
        json::member(w, "type", type);
        json::member(w, "localPath", localPath);
        writeCommon(w);
    });
}

void FileMessageContent::decode(const std::string& text) {
    json::Document doc;
    // Without a fileUrl member nothing is read, not even the common fields.
    if (!json::parseObject(text, &doc) || !json::member(doc, "fileUrl")) return;
    json::readText(doc, "fileUrl", &remoteUrl);
    json::readText(doc, "extra", &extra);
    json::readText(doc, "name", &name);
    json::readUintOrDecimal(doc, "size", &size);
    json::readText(doc, "type", &type);
    json::readText(doc, "localPath", &localPath);
    readCommon(doc);
}

bool FileMessageContent::sameAs(const MessageContent& other) const {
    if (!MediaMessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const FileMessageContent&>(other);
    // Name, type and size are compared on top of what the media base compares; extra and localPath
    // are not compared here.
    return name == o.name && type == o.type && size == o.size;
}

}  // namespace ZeltIM
