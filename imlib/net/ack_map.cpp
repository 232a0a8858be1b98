#include "imlib/net/ack_map.h"

#include <algorithm>
#include <utility>

#include "imlib/base/log.h"

namespace ZeltCloud {

namespace {

constexpr size_t kFirstSlots = 64;

}  // namespace

size_t AckMap::find_l(uint16_t msg_id) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    // The table is never more than half full, so a probe meets an empty slot.
    for (size_t i = msg_id & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.order == 0) return kNone;
        if (s.msg_id == msg_id) return i;
    }
}

void AckMap::erase_l(size_t i) {
    const size_t mask = slots_.size() - 1;
    slots_[i] = Slot();
    if (--count_ == 0) max_shift_ = 0;
    // No waiter sits more than max_shift_ slots past its home, so none
    // further on than that from the gap needs to move into it. msgIds count
    // up, so waiters mostly sit at home and the run after the gap (all the
    // younger waiters) is not walked.
    for (size_t j = (i + 1) & mask; slots_[j].order != 0 && ((j - i) & mask) <= max_shift_; j = (j + 1) & mask) {
        const size_t home = slots_[j].msg_id & mask;
        // Slot j stays when its home lies cyclically in (i, j].
        const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
        if (stays) continue;
        slots_[i] = std::move(slots_[j]);
        slots_[j] = Slot();
        i = j;
    }
}

void AckMap::grow_l() {
    if (2 * (count_ + 1) <= slots_.size()) return;
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? kFirstSlots : 2 * old.size());
    max_shift_ = 0;
    for (Slot& s : old) {
        if (s.order != 0) place_l(std::move(s));
    }
}

void AckMap::place_l(Slot slot) {
    const size_t mask = slots_.size() - 1;
    const size_t home = slot.msg_id & mask;
    size_t i = home;
    while (slots_[i].order != 0) i = (i + 1) & mask;
    max_shift_ = std::max(max_shift_, (i - home) & mask);
    slots_[i] = std::move(slot);
}

ReleasedWaiter AckMap::release_l(size_t i) {
    Slot& s = slots_[i];
    ReleasedWaiter r;
    r.msg_id = s.msg_id;
    if (s.waiter) r.topic = s.waiter->topic();
    r.waiter = std::move(s.waiter);
    return r;
}

std::vector<ReleasedWaiter> AckMap::in_put_order(std::vector<std::pair<uint64_t, ReleasedWaiter>> released) {
    std::sort(released.begin(), released.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ReleasedWaiter> out;
    out.reserve(released.size());
    for (auto& r : released) out.push_back(std::move(r.second));
    return out;
}

std::unique_ptr<CZwtpSendWaitting> AckMap::put(uint16_t msg_id, std::unique_ptr<CZwtpSendWaitting> waiter) {
    const bool expires = !waiter || waiter->topic() != "pullMsg";
    MutexLock lock(mutex_);
    const size_t at = find_l(msg_id);
    if (at != kNone) {
        Slot& s = slots_[at];
        s.order = next_order_++;
        s.expires = expires;
        std::unique_ptr<CZwtpSendWaitting> displaced = std::move(s.waiter);
        s.waiter = std::move(waiter);
        return displaced;
    }
    grow_l();
    Slot s;
    s.order = next_order_++;
    s.msg_id = msg_id;
    s.expires = expires;
    s.waiter = std::move(waiter);
    place_l(std::move(s));
    ++count_;
    return nullptr;
}

std::unique_ptr<CZwtpSendWaitting> AckMap::take(uint16_t msg_id) {
    std::unique_ptr<CZwtpSendWaitting> waiter;
    bool found = false;
    {
        MutexLock lock(mutex_);
        const size_t at = find_l(msg_id);
        if (at != kNone) {
            found = true;
            waiter = std::move(slots_[at].waiter);
            erase_l(at);
        }
    }
    if (!found || !waiter) zc_log1(ZC_LOG_REASON("check_map") "%d not in map", msg_id);
    return waiter;
}

std::vector<ReleasedWaiter> AckMap::take_expired(int64_t now_s, int64_t large_end_s, bool large_active) {
    std::vector<ReleasedWaiter> expired;
    if (large_active) return expired;
    MutexLock lock(mutex_);
    // A waiter put since the last scan was made in this second or later, and
    // a later end of a large response only postpones expiry: a second scan in
    // the same second finds nothing the first did not.
    if (scanned_ && scanned_s_ == now_s) return expired;
    scanned_ = true;
    scanned_s_ = now_s;
    std::vector<uint16_t> ids;
    for (const Slot& s : slots_) {
        if (s.order == 0 || !s.expires) continue;
        const int64_t created = s.waiter ? s.waiter->created_s() : now_s;
        if (now_s - std::max(created, large_end_s) > kAckTimeoutS) ids.push_back(s.msg_id);
    }
    if (ids.empty()) return expired;
    std::vector<std::pair<uint64_t, ReleasedWaiter>> released;
    for (uint16_t id : ids) {
        const size_t at = find_l(id);
        released.emplace_back(slots_[at].order, release_l(at));
        erase_l(at);
    }
    return in_put_order(std::move(released));
}

std::vector<ReleasedWaiter> AckMap::take_all() {
    std::vector<std::pair<uint64_t, ReleasedWaiter>> released;
    {
        MutexLock lock(mutex_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].order == 0) continue;
            released.emplace_back(slots_[i].order, release_l(i));
            slots_[i] = Slot();
        }
        count_ = 0;
        max_shift_ = 0;
    }
    return in_put_order(std::move(released));
}

size_t AckMap::size() const {
    MutexLock lock(mutex_);
    return count_;
}

}  // namespace ZeltCloud
