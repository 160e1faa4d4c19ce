// The standings as the audience screen shows them: the top rows of each class's overall
// standing, read from the JSON the timing program publishes (on its feed, or one class per
// retained broker topic). What comes in is checked and cut to size before it is kept.
#pragma once

#include <QByteArray>
#include <string>
#include <vector>

namespace zelvora {

struct MonitorStandingRow {
  std::string place;  // "" while not placed
  std::string label;  // "12 Anna Berg"
  std::string total;  // as printed: "198.765", "1:02.345"
};

struct MonitorStandingTable {
  std::string group;  // the class; "" for none
  std::string title;  // "Open · Overall"
  std::string totalColumn;
  std::vector<MonitorStandingRow> rows;  // the top ones, in order
};

using MonitorStandings = std::vector<MonitorStandingTable>;

inline constexpr int kMonitorStandingRows = 8;      // rows the screen has room for
inline constexpr int kMonitorStandingClasses = 64;  // classes kept from one message
inline constexpr int kMonitorStandingText = 120;    // characters kept of a text

// The overall tables of a standings JSON ({"groups":[...],"tables":[{"kind":"overall",
// "group":..., "title":..., "totalColumn":..., "rows":[{"place":1,"label":...,"total":...}]}]}),
// each cut to kMonitorStandingRows. Empty for anything else (no JSON, none overall).
MonitorStandings ParseMonitorStandings(const QByteArray& json);

// The table of the class to show: the one named `group` when there is one, else the first.
// nullptr when there are none.
const MonitorStandingTable* ChooseStandingTable(const MonitorStandings& s,
                                                const std::string& group);

}  // namespace zelvora
