/*
 * Converts GBK bytes to QString through iconv and supplies the byte-level trimming and ordering
 * used on registry and back-office texts. Iconv owns one conversion descriptor and closes it on
 * destruction; fromGbk opens a new one on each call.
 */
#include "GbkText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace upgrade {

namespace {

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

} // namespace

QString fromGbk(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    Iconv cd("UTF-8", "GBK");
    // Without a GBK converter the bytes are shown as Latin-1 rather than dropped.
    if (!cd.ok())
        return QString::fromLatin1(bytes);
    QByteArray out;
    // A GBK character needs at most three UTF-8 bytes, and each skipped byte is replaced by a
    // three-byte replacement character, so three bytes per input byte plus slack always fit.
    out.resize(bytes.size() * 3 + 4);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* o = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd.get(), &in, &inLeft, &o, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG)
            break; // cannot happen: three output bytes per input byte suffice
        // An invalid or cut-off sequence: show one replacement and go on.
        ++in;
        --inLeft;
        if (outLeft < 3)
            break;
        std::memcpy(o, "\xEF\xBF\xBD", 3);
        o += 3;
        outLeft -= 3;
    }
    // outLeft is the unused space, so the array shrinks to the bytes actually written.
    out.resize(out.size() - qsizetype(outLeft));
    return QString::fromUtf8(out);
}

QByteArray trimText(const QByteArray& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return text.mid(b, e - b);
}

int compareBytes(const QByteArray& a, const QByteArray& b) {
    const auto* pa = reinterpret_cast<const unsigned char*>(a.constData());
    const auto* pb = reinterpret_cast<const unsigned char*>(b.constData());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace upgrade
