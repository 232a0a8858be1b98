#include "imlib/app/user_define_message_content.h"

namespace ZeltIM {

namespace {
void collect(const json::Value& object, const std::string& name, bool top, std::string* out, bool* first) {
    for (const auto& m : object.GetObject()) {
        if (m.value.IsString() && name.size() == m.name.GetStringLength() &&
            name.compare(0, name.size(), m.name.GetString(), m.name.GetStringLength()) == 0) {
            if (!*first) *out += '\n';
            out->append(m.value.GetString(), m.value.GetStringLength());
            *first = false;
        } else if (top && m.value.IsObject()) {
            collect(m.value, name, false, out, first);
        }
    }
}
}  // namespace

const MessageContentFactory* UserDefineMessageContent::factory() const { return factory_; }

std::string UserDefineMessageContent::searchText() const {
    json::Document doc;
    if (!json::parseObject(raw_, &doc)) return std::string();
    std::string out;
    bool first = true;
    for (const auto& name : fields_) collect(doc, name, true, &out, &first);
    return out;
}

bool UserDefineMessageContent::sameAs(const MessageContent& other) const {
    if (!MessageContent::sameAs(other)) return false;
    const auto& o = static_cast<const UserDefineMessageContent&>(other);
    return factory_ == o.factory_ && fields_ == o.fields_ && raw_ == o.raw_;
}

}  // namespace ZeltIM
