/*
 * Implements the view's locked texts, hooks and user wait. The texts sit under one mutex and the
 * hooks under another. The wait flag changes under the condition variable's mutex, so confirm()
 * cannot slip between wait_for_user()'s check and its sleep.
 */
#include "updater/update_view.h"

namespace ZeltUpdate {

void UpdateView::set_status(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(text_mutex_);
        status_ = text;
    }
    // The hook is copied under the lock and called outside it, so a hook may read the view or
    // replace a hook without deadlocking.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        hook = status_hook_;
    }
    if (hook) hook(text);
}

std::string UpdateView::status() const {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return status_;
}

void UpdateView::set_percent(const std::string& text) {
    std::lock_guard<std::mutex> lock(text_mutex_);
    percent_ = text;
}

std::string UpdateView::percent() const {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return percent_;
}

void UpdateView::begin_wait() {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    waiting_.store(true);
}

void UpdateView::confirm() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        waiting_.store(false);
    }
    wait_cv_.notify_all();
}

void UpdateView::wait_for_user() {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    // Returns at once when no wait was begun or confirm() has already run.
    wait_cv_.wait(lock, [this] { return !waiting_.load(); });
}

void UpdateView::repaint() {
    repaints_.fetch_add(1);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex_);
        hook = repaint_hook_;
    }
    if (hook) hook();
}

void UpdateView::set_repaint_hook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    repaint_hook_ = std::move(hook);
}

void UpdateView::set_status_hook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(hook_mutex_);
    status_hook_ = std::move(hook);
}

}  // namespace ZeltUpdate
