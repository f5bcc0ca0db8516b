/*
 * Builds a deterministic model of a tax issuing point from a seed. It provides calendar arithmetic
 * on yyyymmdd integers, fixed code tables, a World of taxpayers, receipt series and tax items, and
 * a ReceiptStream that hands out receipt lines one by one. World's constructor validates the
 * settings and draws each taxpayer from its own seeded Rng. It copies the tax-type table into
 * items_, whose typeName pointers refer to a function-local static. ReceiptStream holds a
 * reference to its World, so the World must outlive it. When its buffer runs out, it draws a whole
 * receipt from its single Rng, so the line order is fixed for a given seed.
 */
#include "SampleModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

namespace sampledata::model {

// ===========================================================================
// Dates
// ===========================================================================

namespace {
// Howard Hinnant's days_from_civil / civil_from_days.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts January and February as months 11 and 12 of the previous year, so a leap day falls at
    // the end of the shifted year. For example, 2024-02-10 is computed in year 2023.
    y -= m <= 2;
    // Floor division by 400, including for negative years, so era is the 400-year cycle that
    // contains y.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Gives the day of the shifted year, with March 1 as 0. For example, m=3, d=1 gives (0+2)/5+0
    // = 0, and m=4, d=1 gives (153+2)/5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 makes 1970-01-01 day zero, because that is the day count from 0000-03-01.
    return era * 146097 + std::int64_t(doe) - 719468;
}
} // namespace

// Checks only that the month is 1..12 and the day is 1..31. A day past the month's end rolls into
// the next month, so 20240231 gives the same number as 20240302.
std::int64_t dayNumber(int v) {
    int y = v / 10000, m = v / 100 % 100, d = v % 100;
    if (m < 1 || m > 12 || d < 1 || d > 31) throw std::invalid_argument("not a yyyymmdd date: " + std::to_string(v));
    return daysFromCivil(y, unsigned(m), unsigned(d));
}

int fromDayNumber(std::int64_t z) {
    // Moves the epoch back to 0000-03-01 so the steps below can mirror daysFromCivil.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The three subtractions remove the leap days at the 4-, 100- and 400-year boundaries before
    // dividing by 365. Tracing z=0: doe=135080 and yoe=369, and the function ends at 19700101.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Adds one to the year for January and February, which the shifted calendar keeps in the year
    // before.
    return int((y + (m <= 2)) * 10000 + m * 100 + d);
}

// Replaces the day with 01, so 20240315 becomes 20240301.
int firstOfMonth(int v) { return v / 100 * 100 + 1; }

// Works with a zero-based month. For 20240315 and months=-3, m is -1.
int addMonths(int v, int months) {
    int y = v / 10000, m = v / 100 % 100 - 1 + months, d = v % 100;
    // Floor division carries whole years in either direction. With m=-1, (m-11)/12 = -1, so the
    // year becomes 2023.
    y += m >= 0 ? m / 12 : (m - 11) / 12;
    // Wraps m into 1..12 even when % returns a negative value: ((-1%12)+12)%12+1 = 12.
    m = ((m % 12) + 12) % 12 + 1;
    int first = y * 10000 + m * 100 + 1;
    // Jumping 31 days past the 1st always lands in the next month. Stepping back one day from that
    // month's first then gives this month's last day. For February 2024: 20240303 becomes
    // 20240301, then 20240229.
    int last = fromDayNumber(dayNumber(first) + 31);
    last = fromDayNumber(dayNumber(firstOfMonth(last)) - 1);
    // Clamps the kept day to the month's end, so 20240131 plus one month gives min(20240231,
    // 20240229) = 20240229.
    return std::min(first - 1 + d, last);
}

// Takes the first of the following month and steps back one day.
int lastOfMonth(int v) { return fromDayNumber(dayNumber(firstOfMonth(addMonths(firstOfMonth(v), 1))) - 1); }

// ===========================================================================
// Code tables
// ===========================================================================

namespace {

// An item's number is added to its type's code to form the item code. When perUnit is set, rate is
// an amount per unit of quantity rather than a fraction of the base.
struct ItemDef {
    int item;
    const char* name;
    double rate;
    bool perUnit;
};
struct TypeDef {
    std::int64_t code;
    const char* name;
    std::vector<ItemDef> items;
};

// Tax types (code with four trailing zeros) and their items.
const std::vector<TypeDef>& typeDefs() {
    // Built once, on first use. World relies on this order: the value-added tax items come first.
    static const std::vector<TypeDef> defs = {
        {101000000,
         "增值税",
         {{1, "商品销售（3%征收率）", 0.03, false},
          {2, "加工修理修配劳务", 0.03, false},
          {3, "销售不动产（5%征收率）", 0.05, false},
          {4, "不动产经营租赁", 0.05, false},
          {5, "其他现代服务", 0.03, false}}},
        {104000000, "企业所得税", {{1, "核定征收（应税所得率）", 0.025, false}}},
        {106000000,
         "个人所得税",
         {{1, "劳务报酬所得", 0.2, false},
          {2, "财产租赁所得", 0.1, false},
          {3, "经营所得（核定征收）", 0.015, false},
          {4, "偶然所得", 0.2, false}}},
        {109000000,
         "城市维护建设税",
         {{1, "市区（增值税附征）", 0.07, false}, {2, "县城、镇（增值税附征）", 0.05, false}}},
        {110000000, "房产税", {{1, "从价计征", 0.012, false}, {2, "从租计征", 0.12, false}}},
        {111000000,
         "印花税",
         {{1, "购销合同", 0.0003, false}, {2, "财产租赁合同", 0.001, false}, {3, "产权转移书据", 0.0005, false}}},
        {112000000, "城镇土地使用税", {{1, "一等土地", 8.0, true}, {2, "二等土地", 6.0, true}}},
        {302000000, "教育费附加", {{1, "增值税教育费附加", 0.03, false}}},
        {303000000, "地方教育附加", {{1, "增值税地方教育附加", 0.02, false}}},
    };
    return defs;
}

} // namespace

// Emits each type followed by its items (code = type code + item number), 30 entries in all.
// Negative count returns them all, and count 0 returns none. A larger count appends type 399000000
// and numbered items. For example, count=33 adds 399000000, 399000001 and 399000002.
std::vector<Code> taxCodes(int count) {
    std::vector<Code> out;
    for (const auto& t : typeDefs()) {
        out.push_back({t.code, t.name});
        for (const auto& i : t.items) out.push_back({t.code + i.item, i.name});
    }
    if (count < 0) return out;
    if (std::size_t(count) <= out.size()) {
        out.resize(std::size_t(count));
        return out;
    }
    const std::int64_t other = 399000000; // 其他收入
    out.push_back({other, "其他收入"});
    for (int n = 1; out.size() < std::size_t(count); ++n)
        out.push_back({other + n, "其他收入品目" + std::to_string(n)});
    return out;
}

// Positions matter: makeTaxpayer takes index 10 for individual businesses, the last entry for
// persons, and fixed indices for companies.
const std::vector<Code>& economicNatures() {
    static const std::vector<Code> v = {
        {110, "国有企业"},     {120, "集体企业"},     {130, "股份合作企业"},
        {140, "联营企业"},     {150, "有限责任公司"}, {160, "股份有限公司"},
        {170, "私营企业"},     {190, "其他企业"},     {200, "港、澳、台商投资企业"},
        {300, "外商投资企业"}, {410, "个体经营"},     {900, "其他"},
    };
    return v;
}

namespace {
struct District {
    std::int64_t office;
    const char* officeName;
    const char* name;
};
// Each office code holds a six-digit region code in characters 1..6, which makeTaxpayer uses as an
// ID prefix.
const std::vector<District>& districts() {
    static const std::vector<District> v = {
        {13301020000, "杭州市上城区地方税务局", "上城区"}, {13301030000, "杭州市下城区地方税务局", "下城区"},
        {13301040000, "杭州市江干区地方税务局", "江干区"}, {13301050000, "杭州市拱墅区地方税务局", "拱墅区"},
        {13301060000, "杭州市西湖区地方税务局", "西湖区"}, {13301080000, "杭州市滨江区地方税务局", "滨江区"},
        {13301090000, "杭州市萧山区地方税务局", "萧山区"}, {13301100000, "杭州市余杭区地方税务局", "余杭区"},
    };
    return v;
}
} // namespace

// Built in districts() order, so index d means the same district in both. Being static, it keeps
// Taxpayer::office pointers valid.
const std::vector<Code>& taxOffices() {
    static const std::vector<Code> v = [] {
        std::vector<Code> out;
        for (const auto& d : districts()) out.push_back({d.office, d.officeName});
        return out;
    }();
    return v;
}

// ===========================================================================
// Taxpayers
// ===========================================================================

namespace {

const std::array<const char*, 14> kCities = {"杭州", "宁波", "温州", "绍兴", "嘉兴", "湖州", "金华",
                                             "台州", "衢州", "丽水", "舟山", "义乌", "萧山", "余杭"};
const std::array<const char*, 30> kTrades = {"明辉", "华盛", "金鼎", "恒达", "鑫源", "永安", "天虹",   "瑞丰",
                                             "宏远", "佳和", "东方", "信诚", "利民", "嘉禾", "新世纪", "广厦",
                                             "中天", "富春", "钱江", "西子", "之江", "海天", "银河",   "博雅",
                                             "启明", "万通", "德润", "盛世", "康达", "浩然"};
const std::array<const char*, 20> kIndustries = {
    "纺织",     "建材",     "贸易", "电子科技", "物流", "餐饮管理", "建筑工程", "服装",     "机械制造", "房地产开发",
    "装饰工程", "信息技术", "化工", "食品",     "印务", "汽车销售", "文化传媒", "农业开发", "医药",     "酒店管理"};
const std::array<const char*, 4> kForms = {"有限公司", "有限公司", "有限责任公司", "股份有限公司"};
const std::array<const char*, 3> kShops = {"经营部", "商行", "门市部"};
const std::array<const char*, 35> kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙",
                                               "马", "朱", "胡", "郭", "何", "林", "罗", "高", "郑", "梁", "谢", "宋",
                                               "唐", "许", "韩", "冯", "邓", "曹", "沈", "钱", "蒋", "楼", "俞"};
const std::array<const char*, 30> kGiven = {"伟", "芳", "娜",   "秀英", "敏",   "静",   "丽",   "强",   "磊",   "军",
                                            "洋", "勇", "艳",   "杰",   "娟",   "涛",   "明",   "超",   "秀兰", "霞",
                                            "平", "刚", "建国", "建华", "国庆", "晓东", "海燕", "志强", "丽华", "春梅"};
const std::array<const char*, 12> kRoads = {"解放路",   "延安路",   "文三路",   "庆春路", "中山北路", "江南大道",
                                            "体育场路", "天目山路", "莫干山路", "凤起路", "秋涛路",   "市心路"};
// 31 characters. sizeof minus 1 drops the terminating NUL from the draw.
const char kCreditChars[] = "0123456789ABCDEFGHJKLMNPQRTUWXY"; // unified credit code alphabet

// Every character is drawn independently, so leading zeros can occur.
std::string digits(Rng& r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + r.below(10));
    return s;
}

// An 18-character resident ID with a correct check character.
std::string residentId(Rng& r, const std::string& region) {
    // The birth date is uniform over 17000 days from 19550101, about 46 years.
    int birth = fromDayNumber(dayNumber(19550101) + std::int64_t(r.below(17000)));
    // 6 region digits + 8 birth digits + 3 random digits give the 17 characters the weights cover.
    // This only lines up if the region has exactly six digits.
    std::string id = region + std::to_string(birth) + digits(r, 3);
    static const int w[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) sum += (id[i] - '0') * w[i];
    // Picks the check character by the weighted sum mod 11. For example, a remainder of 2 gives
    // 'X'.
    return id + "10X98765432"[sum % 11];
}

// Each taxpayer gets its own Rng seeded from the world seed and its index, so taxpayer t is the
// same whatever the total count.
Taxpayer makeTaxpayer(std::uint64_t seed, int t) {
    Rng r(seed * 0x100000001B3ull ^ (0x7478000000000000ull + std::uint64_t(t)));
    r.next();
    Taxpayer tp;
    // Unique per index: taxpayer 0 is 100001.
    tp.qynm = 100001 + t;
    std::size_t d = r.below(districts().size());
    tp.office = &taxOffices()[d];
    const std::string region = std::to_string(tp.office->code).substr(1, 6); // 13301060000 -> 330106
    std::string addr =
        std::string("浙江省杭州市") + districts()[d].name + r.pick(kRoads) + std::to_string(r.between(1, 999)) + "号";
    if (r.percent(30)) addr += std::to_string(r.between(1, 12)) + "幢" + std::to_string(r.between(101, 1808)) + "室";

    const char* city = r.percent(70) ? "杭州" : r.pick(kCities);
    const char* trade = r.pick(kTrades);
    const char* industry = r.pick(kIndustries);
    // 0..29 is a person, 30..41 an individual business, and 42..99 a company.
    unsigned kind = unsigned(r.below(100));
    if (kind < 30) { // a person, issued for on the counter
        tp.name = std::string(r.pick(kSurnames)) + r.pick(kGiven);
        tp.nsrsbh = residentId(r, region);
        tp.nature = &economicNatures().back(); // 其他
        tp.deqy = 0;
    } else if (kind < 42) { // an individual business, mostly on a fixed quota
        tp.name = std::string(city) + trade + industry + r.pick(kShops);
        // Either 15 or 20 characters.
        tp.nsrsbh = r.percent(50) ? region + digits(r, 9) : region + digits(r, 14);
        tp.nature = &economicNatures()[10]; // 个体经营
        tp.deqy = r.percent(80) ? 1 : 0;
    } else { // a company
        tp.name = std::string(city) + trade + industry + r.pick(kForms);
        // 55% get an 18-character credit code ("91" + region + 10 letters or digits). Of the rest,
        // 80% get 15 digits and the others 20.
        if (r.percent(55)) {
            std::string code = "91" + region;
            for (int i = 0; i < 10; ++i) code += kCreditChars[r.below(sizeof kCreditChars - 1)];
            tp.nsrsbh = code;
        } else if (r.percent(80)) {
            tp.nsrsbh = region + digits(r, 9);
        } else {
            tp.nsrsbh = region + digits(r, 14);
        }
        // Positions in economicNatures(), weighted 3:1:3:1:1:1 over indices 4, 5, 6, 0, 1 and 8.
        static const std::array<int, 10> natures = {4, 4, 4, 5, 6, 6, 6, 0, 1, 8};
        tp.nature = &economicNatures()[std::size_t(r.pick(natures))];
        tp.deqy = r.percent(35) ? 1 : 0;
    }
    // A few business names and addresses that need escaping in XML.
    const bool person = kind < 30;
    // Each of the five cases has a 1-in-60 chance. Cases 0..2 rename only non-persons, while cases
    // 3 and 4 change any address.
    switch (r.below(60)) {
    case 0:
        if (!person) tp.name = std::string(city) + "A&B" + industry + "有限公司";
        break;
    case 1:
        if (!person) tp.name = std::string(city) + "\"" + trade + "\"" + industry + "商行";
        break;
    case 2:
        if (!person) tp.name = std::string(city) + "<" + trade + ">" + industry + "经营部";
        break;
    case 3: addr += "<东区>"; break;
    case 4: addr += " A&B大厦\"裙楼\""; break;
    default: break;
    }
    tp.addr = addr;
    // Flags taxpayers 17, 50, 83 and so on: one in every 33.
    tp.unregistered = t % 33 == 17;
    return tp;
}

} // namespace

World::World(const Settings& s) : s_(s) {
    // Also ensures taxpayers_ is never empty, which makeReceipt relies on when drawing an index.
    if (s_.taxpayers < 1) throw std::invalid_argument("at least one taxpayer is needed");
    dayNumber(s_.today); // validates
    // The first day of the month `months` before today. For today 20240315 and months 6: 20230915
    // becomes 20230901.
    firstDate_ = firstOfMonth(addMonths(s_.today, -s_.months));

    std::unordered_set<std::string> seen;
    taxpayers_.reserve(std::size_t(s_.taxpayers));
    for (int t = 0; t < s_.taxpayers; ++t) {
        Taxpayer tp = makeTaxpayer(s_.seed, t);
        const std::string drawn = tp.nsrsbh;
        // On a clash, the last two characters of the drawn ID are replaced with the try count (00,
        // 01, ...). Each retry starts again from the drawn value.
        for (int k = 0; !seen.insert(tp.nsrsbh).second; ++k) // keep NSRSBH unique
            tp.nsrsbh = drawn.substr(0, drawn.size() - 2) + char('0' + k / 10 % 10) + char('0' + k % 10);
        taxpayers_.push_back(std::move(tp));
    }

    // Zero-padded two-digit year: 2005 gives "05".
    std::string yy = std::to_string(s_.today / 10000 % 100);
    if (yy.size() < 2) yy = "0" + yy;
    std::int64_t y = s_.today / 10000 % 100;
    // zgbm is the year times 100 plus a running number (2401..2404 for 2024). The first two series
    // share pzbm 101.
    series_ = {
        {101, "中华人民共和国税收通用完税证", y * 100 + 1, "(" + yy + "1)浙地完电"},
        {101, "中华人民共和国税收通用完税证", y * 100 + 2, "(" + yy + "2)浙地完电"},
        {102, "中华人民共和国税收缴款书", y * 100 + 3, "(" + yy + "1)浙地缴电"},
        {103, "中华人民共和国代扣代收税款凭证", y * 100 + 4, "(" + yy + "1)浙地代&扣"},
    };

    // Type names live as long as the program, so items can point at them.
    static const std::vector<std::string> typeNames = [] {
        std::vector<std::string> v;
        // The names come from typeDefs(), the same for every World, so one static copy serves them
        // all.
        for (const auto& t : typeDefs()) v.push_back(t.name);
        return v;
    }();
    // Keeps typeDefs() order, so the five value-added tax items are items_[0..4], as makeReceipt
    // assumes.
    for (std::size_t k = 0; k < typeDefs().size(); ++k)
        for (const auto& i : typeDefs()[k].items)
            items_.push_back(
                {typeDefs()[k].code + i.item, typeDefs()[k].code, &typeNames[k], i.name, i.rate, i.perUnit});
}

// ===========================================================================
// Receipts
// ===========================================================================

namespace {
// Rounds to cents, with halves away from zero.
double round2(double v) { return std::round(v * 100.0) / 100.0; }
double cents(std::int64_t c) { return double(c) / 100.0; }
} // namespace

// Uses a different multiplier and xor than the taxpayer Rngs. There is one sheet counter per
// series. The days cover firstDate through today, inclusive.
ReceiptStream::ReceiptStream(const World& w)
    : w_(w), rng_(w.settings().seed * 0x9E3779B97F4A7C15ull ^ 0x5245434549505453ull), counters_(w.series().size(), 0),
      firstDay_(dayNumber(w.firstDate())), lastDay_(dayNumber(w.settings().today)) {}

// lines_ starts empty, so the first call draws a receipt. Each line is copied out.
void ReceiptStream::next(Line& out) {
    if (pos_ >= lines_.size()) makeReceipt();
    out = lines_[pos_++];
}

void ReceiptStream::makeReceipt() {
    Rng& r = rng_;
    lines_.clear();
    pos_ = 0;
    const auto& items = w_.items();
    // Items by role: the VAT items come first, the surcharges are found by code.
    auto indexOf = [&items](std::int64_t code) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].code == code) return i;
        throw std::logic_error("tax item missing");
    };
    static const std::size_t vatFirst = 0, vatCount = 5;
    // Computed once per program. This holds across Worlds because each World builds the same
    // items_.
    static const std::size_t cityTax = indexOf(109000001), cityTaxTown = indexOf(109000002),
                             eduFee = indexOf(302000001), localEduFee = indexOf(303000001);

    Line h;
    const auto& tps = w_.taxpayers();
    std::size_t n = tps.size();
    // Half of the receipts go to the busiest tenth of the taxpayers.
    std::size_t t = r.percent(50) ? r.below(n) : r.below(std::max<std::size_t>(1, n / 10));
    h.taxpayer = &tps[t];
    const Series& s = w_.series()[r.below(w_.series().size())];
    // Recovers the series index from the pointer so the matching counter advances.
    std::size_t sIndex = std::size_t(&s - w_.series().data());
    h.pzbm = s.pzbm;
    h.pzmc = &s.pzmc;
    h.zgbm = s.zgbm;
    h.zgmc = &s.zgmc;
    std::int64_t yy = w_.settings().today / 10000 % 100;
    // For 2024, the third receipt gets 240000003.
    h.sbh = yy * 10000000 + ++serial_;
    h.czrq = fromDayNumber(r.between(firstDay_, lastDay_));
    // 30% of receipts are issued 1 to 3 days before czrq, possibly before firstDate.
    h.kprq = r.percent(70) ? h.czrq : fromDayNumber(dayNumber(int(h.czrq)) - r.between(1, 3));
    // A zero sheet number does not advance the series counter.
    h.sph = r.percent(2) ? 0 : 1000001 + counters_[sIndex]++;
    h.zt = r.percent(5);
    h.uploaded = r.percent(10);
    h.exported = r.percent(10);
    unsigned period = unsigned(r.below(10));
    int kprq = int(h.kprq);
    // 60% cover the previous month, 20% the previous quarter, and 20% the issue day. For kprq
    // 20240315, the quarter is 20231001 to 20231231.
    if (period < 6) { // the month before the issue
        int prev = addMonths(firstOfMonth(kprq), -1);
        h.ssqsrq = prev;
        h.sszzrq = lastOfMonth(prev);
    } else if (period < 8) { // the quarter before the issue
        int m = kprq / 100 % 100, q0 = (m - 1) / 3 * 3 + 1;
        int qStart = addMonths(kprq / 10000 * 10000 + q0 * 100 + 1, -3);
        h.ssqsrq = qStart;
        h.sszzrq = lastOfMonth(addMonths(qStart, 2));
    } else { // one transaction
        h.ssqsrq = h.sszzrq = kprq;
    }
    // 98% get an operator id from 1001 to 1006. The rest stay unset.
    if (!r.percent(2)) h.kprid = 1001 + std::int64_t(r.below(6));

    std::vector<std::size_t> lineItems;
    // The line count k is 1 (25%), 2 (15%), 3 (15%) or 4 (45%). Surcharges follow in a fixed
    // order: city tax (urban rate 80% of the time), then education and local education.
    if (r.percent(50)) { // VAT with its surcharges
        lineItems.push_back(vatFirst + r.below(vatCount));
        std::size_t k = r.percent(25) ? 1 : (r.percent(20) ? 2 : (r.percent(25) ? 3 : 4));
        const std::size_t sur[3] = {r.percent(80) ? cityTax : cityTaxTown, eduFee, localEduFee};
        for (std::size_t i = 1; i < k; ++i) lineItems.push_back(sur[i - 1]);
    } else {
        // One or two lines, which may repeat an item or be value-added tax items. Surcharge items
        // are redrawn until something else comes up.
        std::size_t k = r.percent(70) ? 1 : 2;
        for (std::size_t i = 0; i < k; ++i) {
            std::size_t it;
            do it = r.below(items.size());
            while (it == cityTax || it == cityTaxTown || it == eduFee || it == localEduFee);
            lineItems.push_back(it);
        }
    }

    // The first line's tax is the base of later lines whenever the first item is a value-added tax
    // item, in either branch. For example, 3% on 10000.00 gives 300.00, so city tax at 7% is
    // 21.00.
    double base = 0; // tax of the first line: the base of the surcharges
    for (std::size_t i = 0; i < lineItems.size(); ++i) {
        Line l = h;
        const TaxItem& item = items[lineItems[i]];
        l.item = &item;
        l.xh = std::int64_t(i) + 1;
        if (!r.percent(2)) l.sxbm = 1 + std::int64_t(r.below(3));
        if (!r.percent(2)) l.sksrlxbm = r.percent(90) ? 1 : 2 + std::int64_t(r.below(2));
        if (!r.percent(2)) l.ysjcbm = 1 + std::int64_t(r.below(4));
        // The quantity is 20..2000 units and is also the base. For example, 100 units at 8.0 give
        // 800.00.
        if (item.perUnit) {
            l.kssl = double(r.between(20, 2000));
            l.jsje = *l.kssl;
            l.ynse = round2(*l.kssl * item.rate);
        } else {
            // 3% of amount-based lines leave kssl unset.
            if (!r.percent(3)) l.kssl = 1.0;
            if (i > 0 && lineItems[0] < vatCount) {
                l.jsje = base;
            } else {
                // Amounts are drawn in cents by band: 30% 200.00..2000.00, 40% up to 20000.00, 20%
                // up to 200000.00, 10% up to 500000.00.
                static const std::int64_t lo[4] = {20000, 200000, 2000000, 20000000};
                static const std::int64_t hi[4] = {200000, 2000000, 20000000, 50000000};
                unsigned b = unsigned(r.below(10));
                b = b < 3 ? 0 : (b < 7 ? 1 : (b < 9 ? 2 : 3));
                l.jsje = cents(r.between(lo[b], hi[b]));
            }
            l.ynse = round2(l.jsje * item.rate);
        }
        if (i == 0) base = l.ynse;
        // 8% of lines get half the tax as a reduction.
        l.spjms = r.percent(8) ? round2(l.ynse * 0.5) : 0.0;
        unsigned wx = unsigned(r.below(100));
        // A draw of 0..19 leaves wxspjms unset, 20..24 gives the smaller of the remaining tax and
        // 1.00..50.00, and 25..99 gives zero.
        if (wx >= 20) l.wxspjms = wx < 25 ? round2(std::min(l.ynse - l.spjms, cents(r.between(100, 5000)))) : 0.0;
        l.djs = 0.0;
        l.yjs = 0.0;
        // Tax minus reductions. For example, 300.00 tax with a 150.00 reduction leaves 150.00.
        l.dkse = round2(l.ynse - l.spjms - l.wxspjms.value_or(0.0) - l.yjs);
        lines_.push_back(l);
    }
}

} // namespace sampledata::model
