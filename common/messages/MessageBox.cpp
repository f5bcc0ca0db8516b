/*
 * Holds the facade's process-wide choice of sink. An installed sink wins, then whatever the
 * default factory returns, then a console sink printing to stderr. RecordingSink swaps itself in
 * for its lifetime and puts back the sink it found, so nested recorders must unwind in reverse
 * order.
 */
#include "MessageBox.h"

#include <QList>
#include <cstdio>

namespace msg {
namespace {

MessageSink* g_sink = nullptr;
MessageSink* (*g_defaultFactory)() = nullptr;

class ConsoleSink : public MessageSink {
public:
    Answer show(const QString& title, const QString& text, Icon, Buttons buttons) override {
        std::fprintf(stderr, "[%s] %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        // With nobody to answer, a question counts as declined.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }
};

} // namespace

void setDefaultSinkFactory(MessageSink* (*factory)()) { g_defaultFactory = factory; }

MessageSink& sink() {
    if (g_sink)
        return *g_sink;
    if (g_defaultFactory) {
        if (MessageSink* s = g_defaultFactory())
            return *s;
    }
    static ConsoleSink console;
    return console;
}

void setSink(MessageSink* s) { g_sink = s; }

RecordingSink::RecordingSink() : previous_(g_sink) { g_sink = this; }
RecordingSink::~RecordingSink() { g_sink = previous_; }

Answer RecordingSink::show(const QString& title, const QString& text, Icon icon, Buttons buttons) {
    boxes.append({title, text, icon, buttons});
    // Scripted answers are used in order. Once they run out, a question is accepted.
    if (!answers.isEmpty())
        return answers.takeFirst();
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
}

} // namespace msg
