// The registry of message types: which content class a message of an object
// name gets. Guarded by its own lock; factories put here live for the
// process, so contents may keep pointers to them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imlib/app/message_content.h"
#include "imlib/base/thread_annotations.h"

namespace ZeltIM {

class MessageTypeRegistry {
public:
    // The process-wide registry.
    static MessageTypeRegistry& instance();

    // Puts the factory under its object name, replacing an earlier entry.
    void put(const MessageContentFactory& factory);
    // Registers a user-defined type unless the name is already taken (a
    // built-in or an earlier registration is kept). True when it was added.
    bool addUserDefined(const std::string& object_name, int32_t flags, const std::vector<std::string>& fields);
    // Null when the name is not registered.
    const MessageContentFactory* find(const std::string& object_name) const;

    // How a content reads its text: the wire form (records of the client
    // core) or the script form (texts from scripts).
    enum class Form { wire, script };
    // A new content of the object name's class that has read the text; an
    // UnknownMessageContent keeping name and text when the name is not
    // registered.
    std::unique_ptr<MessageContent> makeContent(const std::string& object_name, const std::string& text,
                                                Form form) const;

    // Forgets every entry (tests).
    void clearForTest();

private:
    mutable ZeltCloud::Mutex mutex_;
    std::map<std::string, const MessageContentFactory*> factories_ GUARDED_BY(mutex_);
    // User-defined factories, never freed: contents point to them.
    std::vector<std::unique_ptr<MessageContentFactory>> owned_ GUARDED_BY(mutex_);
};

}  // namespace ZeltIM
