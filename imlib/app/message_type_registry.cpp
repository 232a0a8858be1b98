/*
 * Maps message object names to content factories and builds contents from them. put stores a
 * caller's factory and overwrites any entry. addUserDefined creates and owns a factory, but only
 * for a new name. makeContent looks the name up through find, then creates and fills the content
 * after find's lock is released, so factory and content code run without the lock.
 */
#include "imlib/app/message_type_registry.h"

#include "imlib/app/unknown_message_content.h"
#include "imlib/app/user_define_message_content.h"

namespace ZeltIM {

MessageTypeRegistry& MessageTypeRegistry::instance() {
    static MessageTypeRegistry registry;
    return registry;
}

void MessageTypeRegistry::put(const MessageContentFactory& factory) {
    ZeltCloud::MutexLock lock(mutex_);
    // Only the address is kept, so the factory must stay alive as long as the registry may hand it
    // out.
    factories_[factory.objectName()] = &factory;
}

bool MessageTypeRegistry::addUserDefined(const std::string& object_name, int32_t flags,
                                         const std::vector<std::string>& fields) {
    ZeltCloud::MutexLock lock(mutex_);
    // Checked before allocating, so a taken name leaves owned_ unchanged.
    if (factories_.count(object_name)) return false;
    owned_.push_back(std::make_unique<UserDefineMessageContentFactory>(object_name, flags, fields));
    // owned_ holds the object, so the raw pointer kept in factories_ stays valid.
    factories_[object_name] = owned_.back().get();
    return true;
}

const MessageContentFactory* MessageTypeRegistry::find(const std::string& object_name) const {
    ZeltCloud::MutexLock lock(mutex_);
    const auto it = factories_.find(object_name);
    return it == factories_.end() ? nullptr : it->second;
}

std::unique_ptr<MessageContent> MessageTypeRegistry::makeContent(const std::string& object_name,
                                                                 const std::string& text, Form form) const {
    const MessageContentFactory* factory = find(object_name);
    if (!factory) return std::make_unique<UnknownMessageContent>(object_name, text);
    std::unique_ptr<MessageContent> content = factory->create(factory->makeArgs());
    if (form == Form::wire) {
        content->decode(text);
    } else {
        content->unserialize(text);
    }
    return content;
}

void MessageTypeRegistry::clearForTest() {
    ZeltCloud::MutexLock lock(mutex_);
    factories_.clear();
}

}  // namespace ZeltIM
