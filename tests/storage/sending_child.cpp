// Helper program of the crash tests: opens the database of user "me" in the
// folder given as its argument and saves messages as sending until it is
// killed; every other one is then confirmed by a send result. After each
// finished step it prints "<row id> <send status>".
#include <cstdio>
#include <string>

#include "imlib/base/types.h"
#include "imlib/storage/im_database.h"

using namespace ZeltCloud;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ImDatabase& db = ImDatabase::instance();
    if (!db.open(argv[1], "appkey", "me")) return 3;
    for (int i = 1;; ++i) {
        MessageRecord m;
        m.target_id = "peer" + std::to_string(i % 3);
        m.category = kCategoryPrivate;
        m.object_name = "ZC:TxtMsg";
        m.content = "{\"content\":\"message " + std::to_string(i) + "\"}";
        m.direction = kDirectionSent;
        m.send_status = kSendSending;
        m.persisted = 1;
        const int32_t id = db.messages().save_message(m, 0, false, true);
        if (id <= 0) return 4;
        int status = kSendSending;
        if (i % 2 == 0) {
            db.messages().send_result(id, 1700000000000LL + i, "uid-" + std::to_string(i), m.object_name);
            status = kSendSent;
        }
        std::printf("%d %d\n", id, status);
        std::fflush(stdout);
    }
}
