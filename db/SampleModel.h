#pragma once
// The generator's model of an issuing point: code tables, taxpayers and a
// stream of receipt lines, all derived from a seed. Internal to sample_data;
// SampleData.h is the public face.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sampledata::model {

constexpr int kDefaultTaxpayers = 400;

// ----- dates (proleptic Gregorian, yyyymmdd) ---------------------------------
std::int64_t dayNumber(int yyyymmdd); ///< days since 1970-01-01
int fromDayNumber(std::int64_t days);
int firstOfMonth(int yyyymmdd);
int lastOfMonth(int yyyymmdd);
int addMonths(int yyyymmdd, int months); ///< keeps the day, clamped to the month's end

// ----- deterministic random numbers (splitmix64) -----------------------------
class Rng {
public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [0, n); n > 0.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    /// Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return lo + std::int64_t(below(std::uint64_t(hi - lo + 1)));
    }
    /// True with probability percent / 100.
    bool percent(unsigned p) { return below(100) < p; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& a) {
        return a[below(N)];
    }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

private:
    std::uint64_t s_;
};

// ----- code tables --------------------------------------------------------------
struct Code {
    std::int64_t code;
    std::string name;
};
/// Tax types and items: the fixed list when count < 0, else its first `count`
/// entries followed by synthetic items up to `count`.
std::vector<Code> taxCodes(int count);
const std::vector<Code>& economicNatures();
const std::vector<Code>& taxOffices();

struct TaxItem {
    std::int64_t code;     ///< ZSPMBM
    std::int64_t typeCode; ///< code - code % 10000
    const std::string* typeName;
    std::string name;
    double rate;
    bool perUnit; ///< rate per unit of KSSL rather than of the amount
};

struct Series {
    std::int64_t pzbm;
    std::string pzmc;
    std::int64_t zgbm;
    std::string zgmc;
};

struct Taxpayer {
    std::string nsrsbh, name, addr;
    int deqy = 0;
    std::int64_t qynm = 0;
    const Code* nature = nullptr;
    const Code* office = nullptr;
    bool unregistered = false; ///< missing from VTKD_DJ_SWDJZB
};

struct Settings {
    std::uint64_t seed = 1;
    int today = 20240315;
    int months = 6;
    int taxpayers = kDefaultTaxpayers;
};

class World {
public:
    explicit World(const Settings& s);
    const Settings& settings() const { return s_; }
    const std::vector<Taxpayer>& taxpayers() const { return taxpayers_; }
    const std::vector<Series>& series() const { return series_; }
    const std::vector<TaxItem>& items() const { return items_; }
    int firstDate() const { return firstDate_; }

private:
    Settings s_;
    std::vector<Taxpayer> taxpayers_;
    std::vector<Series> series_;
    std::vector<TaxItem> items_;
    int firstDate_;
};

/// One receipt line; pointers refer into the World.
struct Line {
    std::int64_t pzbm = 0, zgbm = 0, sbh = 0, xh = 0, czrq = 0, sph = 0, ssqsrq = 0, sszzrq = 0, kprq = 0;
    const std::string* pzmc = nullptr;
    const std::string* zgmc = nullptr;
    const Taxpayer* taxpayer = nullptr;
    const TaxItem* item = nullptr;
    std::optional<std::int64_t> sxbm, sksrlxbm, kprid, ysjcbm;
    std::optional<double> kssl, wxspjms;
    double jsje = 0, ynse = 0, spjms = 0, djs = 0, yjs = 0, dkse = 0;
    int zt = 0, uploaded = 0, exported = 0;
};

/// The issuing point's receipt lines in issuing order: line n of a stream is
/// the same for every stream made from equal settings.
class ReceiptStream {
public:
    explicit ReceiptStream(const World& w);
    void next(Line& out);

private:
    void makeReceipt();
    const World& w_;
    Rng rng_;
    std::int64_t serial_ = 0;
    std::vector<std::int64_t> counters_;
    std::vector<Line> lines_;
    std::size_t pos_ = 0;
    std::int64_t firstDay_, lastDay_;
};

} // namespace sampledata::model
