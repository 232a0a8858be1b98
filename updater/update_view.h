// Values the updater's work thread and its window share: the progress bar,
// the status and percentage lines, the result picture and the user flags.
// The work thread writes them and asks for a repaint; the window paints from
// them and sets the user flags.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace ZeltUpdate {

enum class ViewState { Working, Success, Failure };

class UpdateView {
public:
    // Client width of the window in pixels; the bar is 41 pixels shorter.
    static constexpr int kClientWidth = 416;
    static constexpr int kClientHeight = 296;

    int bar_length() const { return bar_length_.load(); }
    void set_bar_length(int px) { bar_length_.store(px); }
    double position() const { return position_.load(); }
    void set_position(double px) { position_.store(px); }
    void advance(double px) { position_.store(position_.load() + px); }

    // Texts are UTF-8.
    void set_status(const std::string& text);
    std::string status() const;
    void set_percent(const std::string& text);
    std::string percent() const;

    // Sets the percentage line from a whole number ("%d%%").
    void set_percent_value(int pct) { set_percent(std::to_string(pct) + "%"); }

    std::atomic<bool> in_progress{false};
    std::atomic<bool> run_now{true};
    std::atomic<ViewState> state{ViewState::Working};

    // Waiting for the user: the work thread calls wait_for_user(), the window
    // (or a test) calls confirm().
    void begin_wait();
    bool waiting() const { return waiting_.load(); }
    void confirm();
    void wait_for_user();

    // Requests a repaint of the window; counts requests.
    void repaint();
    int repaint_count() const { return repaints_.load(); }
    // Hooks called on the work thread (window wake-up, test observers).
    void set_repaint_hook(std::function<void()> hook);
    void set_status_hook(std::function<void(const std::string&)> hook);

private:
    std::atomic<int> bar_length_{kClientWidth - 41};
    std::atomic<double> position_{0};
    std::atomic<int> repaints_{0};
    std::atomic<bool> waiting_{false};

    mutable std::mutex text_mutex_;
    std::string status_;
    std::string percent_ = "0%";

    std::mutex hook_mutex_;
    std::function<void()> repaint_hook_;
    std::function<void(const std::string&)> status_hook_;

    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
};

}  // namespace ZeltUpdate
