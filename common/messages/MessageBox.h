#pragma once
// One small facade for every message box the programs show: title, text,
// icon and buttons. The window layer installs a Qt implementation; tests may
// install a scripted one and read back what would have been shown.
#include <QList>
#include <QString>

namespace msg {

enum class Icon { Information, Warning, Error, Question };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual Answer show(const QString& title, const QString& text, Icon icon, Buttons buttons) = 0;
};

// The sink in force; by default one that shows real Qt boxes when a
// QApplication exists and otherwise only prints to stderr.
MessageSink& sink();
// Installs another sink (not owned); nullptr restores the default.
void setSink(MessageSink* s);

inline Answer show(const QString& title, const QString& text, Icon icon, Buttons buttons = Buttons::Ok) {
    return sink().show(title, text, icon, buttons);
}
inline bool ask(const QString& title, const QString& text) {
    return sink().show(title, text, Icon::Question, Buttons::YesNo) == Answer::Yes;
}

// Common titles.
inline const QString kNotice = QStringLiteral("系统提示：");
inline const QString kNoticeAscii = QStringLiteral("系统提示:");
inline const QString kQuestion = QStringLiteral("系统询问：");

// Installs itself as the sink for its lifetime and records every box; answers
// from a queue (Yes/Ok when the queue is empty). For engine tests that run
// without a screen.
class RecordingSink : public MessageSink {
public:
    struct Box {
        QString title, text;
        Icon icon;
        Buttons buttons;
    };
    RecordingSink();
    ~RecordingSink() override;
    Answer show(const QString& title, const QString& text, Icon icon, Buttons buttons) override;
    QList<Box> boxes;
    QList<Answer> answers;

private:
    MessageSink* previous_;
};

} // namespace msg
