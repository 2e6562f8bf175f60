// Drawing a year in the "历史" window: what a trader waits for between a
// click on 一年 and the curve, for one account and for the fleet (50
// accounts summed).
//
//   Read*:  producing the points: HistoryReader::series at the tier the window
//           reads a year at (days), and 92 days at 5-minute buckets (the
//           densest a range is read at: about 26,500 points an account); and
//           the whole read the window makes off its thread for a year
//           (load_history_view: accounts, series, days, drawdown);
//   Paint*: painting the equity chart with those series (900×360) and the day
//           bars with the year's days (900×200), offscreen into an image, as
//           every resize and every move of the hover mark repaints them;
//   Hover:  finding the point under the pointer (EquityChart::point_at).
//
// The history: 50 accounts over a year written with HistoryStore on the fake
// clock, two samples per 5-minute bucket over the last 92 days (a bucket's
// lowest and highest differ) and four a day before (the buckets and days do
// not depend on the samples' density beyond that),
// pruned as the recorder prunes. Runs with QT_QPA_PLATFORM=offscreen when no
// display is set; KVO_BENCH_SHOT=<folder> saves each painted chart there, to
// look at.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "history/history_reader.h"
#include "history/history_settings.h"
#include "history/history_store.h"
#include "history_chart.h"
#include "history_view.h"
#include "platform/clock.h"
#include "theme.h"

namespace {

using namespace kvo;

constexpr int ACCOUNTS = 50;
constexpr std::int64_t DAY_S = 86400;
constexpr std::int64_t END = 1735689600;  // 2025-01-01 00:00 UTC: "now"
constexpr std::int64_t START = END - 365 * DAY_S;
constexpr std::int64_t DENSE_FROM = END - 92 * DAY_S;

std::string login_of(int account) {
    return std::to_string(50000000 + account);
}

// The year of 50 accounts in a fake machine's application folder, the clock
// standing at its end.
struct History {
    test::FakeMachine machine;
    platform::FakeClockForTesting clock{static_cast<double>(END), 1000};
    HistorySettings settings;
    std::int64_t year_from = 0;  // where the window's year begins

    History() {
        // each account walks on its own: the floating result moves every
        // sample, and now and then a close takes it into the balance
        std::mt19937 random(7);
        std::normal_distribution<double> step(0.0, 6.0);
        std::vector<double> balance(ACCOUNTS), floating(ACCOUNTS, 0.0), day_start(ACCOUNTS);
        for (int a = 0; a < ACCOUNTS; ++a) balance[a] = day_start[a] = 10000.0 + a * 500;
        HistoryStore store(history_path(), settings);
        int day = 0;
        for (std::int64_t t = START, spacing = 0; t < END; t += spacing) {
            spacing = t < DENSE_FROM ? 6 * 3600 : 150;
            const int today = history_day(static_cast<double>(t), settings);
            HistoryBatch b;
            b.t = t;
            b.covers_s = static_cast<double>(spacing);
            for (int a = 0; a < ACCOUNTS; ++a) {
                if (today != day) day_start[a] = balance[a] + floating[a];
                floating[a] += step(random) * (spacing > 150 ? 8 : 1);
                if (random() % 200 == 0) balance[a] += floating[a], floating[a] = 0;
                HistorySample s;
                s.login = login_of(a);
                s.term_index = a + 1;
                s.balance = std::round(balance[a] * 100) / 100;
                s.equity = std::round((balance[a] + floating[a]) * 100) / 100;
                s.floating = s.equity - *s.balance;
                s.day_pnl = s.equity - day_start[a];
                b.samples.push_back(s);
            }
            day = today;
            if (store.write(b) != WriteOutcome::written) std::abort();
        }
        while (!store.prune(static_cast<double>(END))) {
        }
        const int last_day = history_day(static_cast<double>(END), settings);
        year_from =
            static_cast<std::int64_t>(history_day_span(add_days(last_day, -364), settings).begin_s);
    }
};

const History& history() {
    static const History h;
    return h;
}

// Arg 0: one account; 1: the fleet.
std::vector<std::string> logins_of(const benchmark::State& state) {
    return state.range(0) ? std::vector<std::string>{} : std::vector<std::string>{login_of(0)};
}

const char* label_of(const benchmark::State& state) {
    return state.range(0) ? "fleet of 50" : "one account";
}

HistorySeries read(const std::vector<std::string>& logins, std::int64_t from, HistoryTier tier) {
    HistoryReader reader(history_path());
    return reader.series(logins, from, END + 1, tier, history().settings);
}

// A year at the tier the window picks for it.
void ReadYear(benchmark::State& state) {
    const History& h = history();
    const HistoryTier tier =
        HistoryReader::tier_for(h.year_from, END + 1, static_cast<double>(END), h.settings);
    if (tier != HistoryTier::days) state.SkipWithError("a year is not read in days");
    std::size_t points = 0;
    for (auto _ : state) points = read(logins_of(state), h.year_from, tier).points.size();
    state.counters["points"] = static_cast<double>(points);
    state.SetLabel(label_of(state));
}
BENCHMARK(ReadYear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 92 days in 5-minute buckets.
void Read92DaysOfBuckets(benchmark::State& state) {
    std::size_t points = 0;
    for (auto _ : state)
        points = read(logins_of(state), DENSE_FROM, HistoryTier::buckets).points.size();
    state.counters["points"] = static_cast<double>(points);
    state.SetLabel(label_of(state));
}
BENCHMARK(Read92DaysOfBuckets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Everything the window reads off its thread for a year.
void ReadYearAsTheWindowDoes(benchmark::State& state) {
    const History& h = history();
    const std::string login = state.range(0) ? "" : login_of(0);
    for (auto _ : state) {
        const ui::HistoryViewData data = ui::load_history_view(
            history_path(), login, ui::HistoryRange::year, static_cast<double>(END), h.settings);
        if (!data.error.empty()) state.SkipWithError(data.error.c_str());
        benchmark::DoNotOptimize(data.drawdown.deepest);
    }
    state.SetLabel(label_of(state));
}
BENCHMARK(ReadYearAsTheWindowDoes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The series the paints draw, read once: [fleet][buckets].
const HistorySeries& series_of(const benchmark::State& state, bool buckets) {
    static const HistorySeries all[2][2] = {
        {read({login_of(0)}, history().year_from, HistoryTier::days),
         read({login_of(0)}, DENSE_FROM, HistoryTier::buckets)},
        {read({}, history().year_from, HistoryTier::days),
         read({}, DENSE_FROM, HistoryTier::buckets)}};
    return all[state.range(0) ? 1 : 0][buckets ? 1 : 0];
}

// KVO_BENCH_SHOT=<folder>: the benchmark's picture as <folder>/<name>.png.
void save_shot(const QImage& image, const char* name, const benchmark::State& state) {
    if (qEnvironmentVariableIsEmpty("KVO_BENCH_SHOT")) return;
    image.save(QString("%1/%2_%3.png")
                   .arg(qEnvironmentVariable("KVO_BENCH_SHOT"), name)
                   .arg(state.range(0)));
}

void paint_equity(benchmark::State& state, const HistorySeries& series, const char* name) {
    ui::EquityChart chart;
    chart.resize(900, 360);
    chart.set_series(series);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) chart.render(&image);
    state.counters["points"] = static_cast<double>(series.points.size());
    state.SetLabel(label_of(state));
    save_shot(image, name, state);
}

void PaintEquityYear(benchmark::State& state) {
    paint_equity(state, series_of(state, false), "PaintEquityYear");
}
BENCHMARK(PaintEquityYear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PaintEquity92DaysOfBuckets(benchmark::State& state) {
    paint_equity(state, series_of(state, true), "PaintEquity92DaysOfBuckets");
}
BENCHMARK(PaintEquity92DaysOfBuckets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Handing the chart a series (its value axis worked out).
void SetSeries92DaysOfBuckets(benchmark::State& state) {
    const HistorySeries& series = series_of(state, true);
    ui::EquityChart chart;
    chart.resize(900, 360);
    for (auto _ : state) chart.set_series(series);
    state.SetLabel(label_of(state));
}
BENCHMARK(SetSeries92DaysOfBuckets)->Arg(1)->Unit(benchmark::kMillisecond);

void PaintDayBarsYear(benchmark::State& state) {
    const History& h = history();
    HistoryReader reader(history_path());
    const int to = history_day(static_cast<double>(END), h.settings);
    std::vector<HistoryDay> days = reader.days(
        logins_of(state), history_day(static_cast<double>(h.year_from), h.settings), to);
    if (state.range(0)) days = HistoryReader::sum_days(days);
    ui::DayBars bars;
    bars.resize(900, 200);
    bars.set_days(days);
    QImage image(bars.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) bars.render(&image);
    state.counters["days"] = static_cast<double>(days.size());
    state.SetLabel(label_of(state));
    save_shot(image, "PaintDayBarsYear", state);
}
BENCHMARK(PaintDayBarsYear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The point under the pointer, at every x across the chart; per lookup.
void Hover92DaysOfBuckets(benchmark::State& state) {
    const HistorySeries& series = series_of(state, true);
    ui::EquityChart chart;
    chart.resize(900, 360);
    chart.set_series(series);
    int x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chart.point_at(x));
        x = (x + 1) % 900;
    }
    state.SetLabel(label_of(state));
}
BENCHMARK(Hover92DaysOfBuckets)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::use_fusion_style();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
