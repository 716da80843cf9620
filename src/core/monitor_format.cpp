/*
 * Turns raw values of the game state, asset paths and seconds, into short texts for display. The
 * functions are static and use no monitor data. A phase that is not in the tables is tidied into
 * readable words instead of being rejected, and empty input or a duration of exactly zero shows as
 * "--".
 */
#include <QRegularExpression>
#include <map>

#include "core/i18n.h"
#include "core/monitor.h"

namespace orvane {

std::string Monitor::format_game_phase(const std::string& phase) {
    if (phase.empty()) {
        return "--";
    }
    // The game's own phases of the space elevator, in both languages.
    static const std::pair<const char*, const char*> assembly[] = {
        {"Project_Assembly_Phase_0", "Phase 0"},
        {"Project_Assembly_Phase_1", "Phase 1 - 发射平台"},
        {"Project_Assembly_Phase_2", "Phase 2 - 建造坞"},
        {"Project_Assembly_Phase_3", "Phase 3 - 太空电梯"},
        {"Project_Assembly_Phase_4", "Phase 4 - 推进系统"},
        {"Project_Assembly_Phase_5", "Phase 5 - 组装"},
    };
    for (const auto& [marker, shown] : assembly) {
        if (phase.find(marker) != std::string::npos) {
            return _(shown);
        }
    }
    const QString text = QString::fromStdString(phase);
    static const QRegularExpression asset(QStringLiteral("GP_([A-Za-z0-9_]+)"));
    QString name;
    // The last match wins, because the asset's own name ends the path: "/Game/GP_A/GP_B.GP_B_C"
    // leaves "B_C", which becomes "B" below.
    for (auto matches = asset.globalMatch(text); matches.hasNext();) {
        name = matches.next().captured(1);
    }
    if (!name.isEmpty()) {
        if (name.endsWith("_C")) {
            name.chop(2);
        }
    } else {
        // Without a GP_ name the last part of the path up to its first dot serves: "/Game/Foo.Bar"
        // gives "Foo".
        name = text.mid(text.lastIndexOf('/') + 1);
        name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    }
    // The pattern matches the empty place between two words, so the replacement only inserts a
    // blank: "GrassFields" becomes "Grass Fields". This must come before the lookup, whose keys
    // are written with blanks.
    static const QRegularExpression word_start(QStringLiteral("(?<=[a-z0-9])(?=[A-Z])"));
    name = name.replace(word_start, " ").replace('_', ' ').trimmed();
    static const std::map<QString, const char*> known = {
        {"Distribution Platform", "分配平台"}, {"Rocky Desert", "岩石荒漠"},
        {"Future For Us", "未来为我们"},       {"Grass Fields", "草原"},
        {"Dune Desert", "沙丘荒漠"},           {"Savannah", "热带草原"},
        {"Desert Canyons", "沙漠峡谷"}};
    const auto found = known.find(name);
    return found != known.end() ? _(found->second) : name.toStdString();
}

std::string Monitor::format_duration(double seconds) {
    const long long whole = static_cast<long long>(seconds);
    // Fractions are cut off, so 0.4 shows as 0 seconds, unlike an exact 0.
    if (seconds == 0 || whole == 0) {
        return seconds == 0 ? "--" : _("{}秒", 0);
    }
    // 90061 seconds give 1 day, 1 hour and 1 minute; the second left over is not shown.
    const long long days = whole / 86400;
    const long long hours = whole % 86400 / 3600;
    const long long minutes = whole % 3600 / 60;
    // "1天1小时1分" reads as one word in Chinese; English keeps its parts apart: "1d 1h 1m".
    const std::string between = get_language() == "zh-CN" ? "" : " ";
    std::string text;
    const auto add = [&](long long count, const char* unit) {
        if (count != 0) {
            text += (text.empty() ? "" : between) + _(unit, count);
        }
    };
    add(days, "{}天");
    add(hours, "{}小时");
    add(minutes, "{}分");
    // Seconds appear only when no larger unit does, as with 59.
    return text.empty() ? _("{}秒", whole % 60) : text;
}

std::string Monitor::format_schematic(const std::string& schematic) {
    if (schematic.empty()) {
        return "--";
    }
    const QString text = QString::fromStdString(schematic);
    // "Schematic_3-2_C" shows as "T3-2".
    static const QRegularExpression tier(QStringLiteral("Schematic_(\\d+)-(\\d+)"));
    if (const auto match = tier.match(text); match.hasMatch()) {
        return "T" + match.captured(1).toStdString() + "-" + match.captured(2).toStdString();
    }
    QString name = text.mid(text.lastIndexOf('/') + 1);
    name.remove(QStringLiteral(".Schematic_")).remove(QStringLiteral("_C")).replace('_', ' ');
    return name.isEmpty() ? "--" : name.toStdString();
}

}  // namespace orvane
