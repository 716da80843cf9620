#include <QRegularExpression>
#include <map>

#include "core/monitor.h"

namespace orvane {

std::string Monitor::format_game_phase(const std::string& phase) {
    if (phase.empty()) {
        return "--";
    }
    for (const auto& [marker, shown] : {std::pair{"Project_Assembly_Phase_1", "Phase 1 - 发射平台"},
                                        std::pair{"Project_Assembly_Phase_2", "Phase 2 - 建造坞"},
                                        std::pair{"Project_Assembly_Phase_3", "Phase 3 - 太空电梯"}}) {
        if (phase.find(marker) != std::string::npos) {
            return shown;
        }
    }
    const QString text = QString::fromStdString(phase);
    static const QRegularExpression asset(QStringLiteral("GP_([A-Za-z0-9_]+)"));
    QString name;
    for (auto matches = asset.globalMatch(text); matches.hasNext();) {
        name = matches.next().captured(1);
    }
    if (!name.isEmpty()) {
        if (name.endsWith("_C")) {
            name.chop(2);
        }
    } else {
        name = text.mid(text.lastIndexOf('/') + 1);
        name = name.left(name.indexOf('.') < 0 ? name.size() : name.indexOf('.'));
    }
    static const QRegularExpression word_start(QStringLiteral("(?<=[a-z0-9])(?=[A-Z])"));
    name = name.replace(word_start, " ").replace('_', ' ').trimmed();
    static const std::map<QString, const char*> known = {
        {"Distribution Platform", "分配平台"}, {"Rocky Desert", "岩石荒漠"},
        {"Future For Us", "未来为我们"},       {"Grass Fields", "草原"},
        {"Dune Desert", "沙丘荒漠"},           {"Savannah", "热带草原"},
        {"Desert Canyons", "沙漠峡谷"}};
    const auto found = known.find(name);
    return found != known.end() ? found->second : name.toStdString();
}

std::string Monitor::format_duration(double seconds) {
    const long long whole = static_cast<long long>(seconds);
    if (seconds == 0 || whole == 0) {
        return seconds == 0 ? "--" : "0秒";
    }
    const long long days = whole / 86400;
    const long long hours = whole % 86400 / 3600;
    const long long minutes = whole % 3600 / 60;
    std::string text;
    if (days != 0) {
        text += std::to_string(days) + "天";
    }
    if (hours != 0) {
        text += std::to_string(hours) + "小时";
    }
    if (minutes != 0) {
        text += std::to_string(minutes) + "分";
    }
    return text.empty() ? std::to_string(whole % 60) + "秒" : text;
}

std::string Monitor::format_schematic(const std::string& schematic) {
    if (schematic.empty()) {
        return "--";
    }
    const QString text = QString::fromStdString(schematic);
    static const QRegularExpression tier(QStringLiteral("Schematic_(\\d+)-(\\d+)"));
    if (const auto match = tier.match(text); match.hasMatch()) {
        return "T" + match.captured(1).toStdString() + "-" + match.captured(2).toStdString();
    }
    QString name = text.mid(text.lastIndexOf('/') + 1);
    name.remove(QStringLiteral(".Schematic_")).remove(QStringLiteral("_C")).replace('_', ' ');
    return name.isEmpty() ? "--" : name.toStdString();
}

}  // namespace orvane
