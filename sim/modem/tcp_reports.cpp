/*
 * Builds report texts and paths, and writes reports either in the caller's thread or through a
 * queue that one writer thread empties. Both ways end in write_report. The queue and its done flag
 * are shared under one lock; the destructor sets the flag, then waits for the thread to finish
 * what is queued.
 */
#include "tcp_reports.h"

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

namespace sim {

std::string cpu_text() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    char line[120];
    std::snprintf(line, sizeof line, "modem_cpu user %.3f sys %.3f\n", u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6,
                  u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6);
    return line;
}

std::string bank_report_path(const std::string& folder, int modem) {
    return folder.empty() ? "" : folder + "/modem-" + std::to_string(modem) + ".txt";
}

std::string program_report_path(const std::string& folder) { return folder.empty() ? "" : folder + "/program.txt"; }

void write_report(const std::string& path, const std::string& text) {
    if (path.empty()) {
        static std::mutex out;
        std::lock_guard<std::mutex> hold(out);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary) << text;
    std::rename(temporary.c_str(), path.c_str());
}

struct report_writer::queue {
    std::mutex lock;
    std::condition_variable more;
    std::deque<std::pair<std::string, std::string>> reports;  // path, text
    bool done = false;
    std::thread writer;

    void run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            more.wait(hold, [&] { return done || !reports.empty(); });
            // Nothing queued here means that done is set; while reports remain, done alone does
            // not end the loop, so they still get written.
            if (reports.empty()) return;
            auto [path, text] = std::move(reports.front());
            reports.pop_front();
            // The lock is free during the file work, so write() can queue more without waiting for
            // the disk.
            hold.unlock();
            write_report(path, text);
            hold.lock();
        }
    }
};

report_writer::report_writer(bool own_thread) {
    if (!own_thread) return;
    q_ = std::make_unique<queue>();
    // The thread's plain pointer stays valid because the destructor joins before the queue is
    // freed.
    q_->writer = std::thread([q = q_.get()] { q->run(); });
}

report_writer::~report_writer() {
    if (!q_) return;
    {
        // Without the lock, done could be set between the writer's test and its sleep, and the
        // notification would be lost.
        std::lock_guard<std::mutex> hold(q_->lock);
        q_->done = true;
    }
    q_->more.notify_one();
    q_->writer.join();
}

void report_writer::write(std::string path, std::string text) {
    if (!q_) {
        write_report(path, text);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(q_->lock);
        q_->reports.emplace_back(std::move(path), std::move(text));
    }
    q_->more.notify_one();
}

}  // namespace sim
