/*
 * Turns a published standings JSON into the cut-down tables the audience screen shows, and picks
 * the one to display. ParseMonitorStandings keeps only tables of kind "overall", at most
 * kMonitorStandingClasses of them with kMonitorStandingRows rows each, and passes every text
 * through Text. ChooseStandingTable then looks up a class in that result by its exact group name.
 */
#include "monitor_standings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelvora {

namespace {

std::string Text(const QJsonValue& v) {
  // A number is printed as text so that a numeric label or total still shows, and line breaks
  // become spaces so the text stays on one label line.
  QString s = v.isDouble() ? QString::number(v.toDouble()) : v.toString();
  s.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  return s.left(kMonitorStandingText).toStdString();
}

}  // namespace

MonitorStandings ParseMonitorStandings(const QByteArray& json) {
  MonitorStandings out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  // Malformed JSON, or a top level that is not an object, gives an empty result, as does a missing
  // "tables" array.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return out;
  const QJsonArray tables = doc.object().value(QLatin1String("tables")).toArray();
  for (qsizetype i = 0; i < tables.size(); ++i) {
    const QJsonObject t = tables.at(i).toObject();
    if (t.value(QLatin1String("kind")).toString() != QLatin1String("overall")) continue;
    // The limit is checked after the kind filter, so only overall tables count against it.
    if (static_cast<int>(out.size()) >= kMonitorStandingClasses) break;
    MonitorStandingTable table;
    table.group = Text(t.value(QLatin1String("group")));
    table.title = Text(t.value(QLatin1String("title")));
    table.totalColumn = Text(t.value(QLatin1String("totalColumn")));
    const QJsonArray rows = t.value(QLatin1String("rows")).toArray();
    for (qsizetype k = 0; k < rows.size() && k < kMonitorStandingRows; ++k) {
      const QJsonObject row = rows.at(k).toObject();
      const int place = row.value(QLatin1String("place")).toInt();
      // A place of 0, or one that is missing or not an integer (toInt gives 0), becomes "", the
      // row's not-placed mark.
      table.rows.push_back({place > 0 ? std::to_string(place) : std::string(),
                            Text(row.value(QLatin1String("label"))),
                            Text(row.value(QLatin1String("total")))});
    }
    out.push_back(std::move(table));
  }
  return out;
}

const MonitorStandingTable* ChooseStandingTable(const MonitorStandings& s,
                                                const std::string& group) {
  for (const MonitorStandingTable& t : s) {
    if (t.group == group) return &t;
  }
  // When nothing matches, the first table stands in, so a non-empty list never yields nullptr.
  return s.empty() ? nullptr : &s.front();
}

}  // namespace zelvora
