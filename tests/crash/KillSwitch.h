#pragma once
// A driver's self-kill at a file event: a thread watches folders with
// inotify and sends SIGKILL to its own process when the n-th file whose name
// matches a pattern is created (or moved into place) or deleted. This hits
// the moments between two steps of a run (a file just renamed into place, a
// database journal just created or just removed) exactly, where a kill from
// outside at a chosen time would land there only by chance.
//
//   --kill-on create|delete <regex> <n> --watch <folder> [--watch <folder>...]
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

class KillSwitch {
public:
    // Takes the switch's options out of `args`; false on a malformed one.
    bool parse(QStringList& args) {
        for (qsizetype i = 0; i < args.size();) {
            if (args[i] == QLatin1String("--kill-on") && i + 3 < args.size()) {
                deleted_ = args[i + 1] == QLatin1String("delete");
                if (!deleted_ && args[i + 1] != QLatin1String("create"))
                    return false;
                pattern_ = QRegularExpression(args[i + 2]);
                nth_ = args[i + 3].toInt();
                if (!pattern_.isValid() || nth_ < 1)
                    return false;
                args.remove(i, 4);
            } else if (args[i] == QLatin1String("--watch") && i + 1 < args.size()) {
                folders_ << args[i + 1];
                args.remove(i, 2);
            } else {
                ++i;
            }
        }
        return nth_ == 0 || !folders_.isEmpty();
    }

    // Starts watching (before the run begins). The thread runs until the
    // process ends.
    bool arm() {
        if (nth_ == 0)
            return true;
        const int fd = inotify_init1(IN_CLOEXEC);
        if (fd < 0)
            return false;
        const uint32_t mask = deleted_ ? IN_DELETE | IN_MOVED_FROM : IN_CREATE | IN_MOVED_TO;
        for (const QString& f : folders_)
            if (inotify_add_watch(fd, f.toLocal8Bit().constData(), mask) < 0) {
                std::perror("inotify_add_watch");
                ::close(fd);
                return false;
            }
        std::thread([fd, pattern = pattern_, n = nth_]() mutable {
            alignas(inotify_event) char buffer[16 * 1024];
            for (;;) {
                const ssize_t len = ::read(fd, buffer, sizeof buffer);
                if (len <= 0)
                    return;
                for (char* p = buffer; p < buffer + len;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(p);
                    if (e->len > 0 && pattern.match(QString::fromLocal8Bit(e->name)).hasMatch() && --n == 0)
                        ::kill(::getpid(), SIGKILL);
                    p += sizeof(inotify_event) + e->len;
                }
            }
        }).detach();
        return true;
    }

private:
    QStringList folders_;
    QRegularExpression pattern_;
    bool deleted_ = false;
    int nth_ = 0;
};
