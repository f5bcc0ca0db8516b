#pragma once
// The boxes the export engine shows, through the message sink its caller
// hands in: a warning titled "系统提示：", a Yes/No question titled "系统询问：".
#include "MessageBox.h"

namespace quorin::exporting {

inline void warn(msg::MessageSink& sink, const QString& text) {
    sink.show(msg::kNotice, text, msg::Icon::Warning, msg::Buttons::Ok);
}

// True when answered Yes.
inline bool ask(msg::MessageSink& sink, const QString& text) {
    return sink.show(msg::kQuestion, text, msg::Icon::Question, msg::Buttons::YesNo) == msg::Answer::Yes;
}

} // namespace quorin::exporting
