#include <QRandomGenerator>

#include "config/config_manager.h"
#include "platform/user_dirs.h"

namespace orvane {
namespace {

Json default_schedule_days() {
    Json days = Json::object();
    for (const char* day : {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"}) {
        days[day] = Json{{"enabled", true}, {"start", "17:00"}, {"end", "02:00"}};
    }
    return days;
}

}  // namespace

std::string random_web_password() {
    // The system generator is cryptographically strong; the password guards remote control.
    const quint32 value = QRandomGenerator::system()->bounded(1000000u);
    std::string digits = std::to_string(value);
    return std::string(6 - digits.size(), '0') + digits;
}

Json DEFAULT_CONFIG() {
    Json config = Json::object();
    config["install_path"] = "";
    config["first_run_completed"] = false;
    config["max_players"] = 4;
    config["auto_restart"] = true;
    config["auto_start"] = false;
    config["auto_start_server"] = false;
    config["branch"] = "public";
    config["game_port"] = 7777;
    config["beacon_port"] = 8888;
    config["autosave_count"] = 5;
    config["backup_interval"] = 30;
    config["backup_retain"] = 10;
    config["enable_auto_backup"] = false;
    config["monitor_host"] = "localhost";
    config["api_token"] = "";
    config["backup_locations"] = Json::array({Json{{"type", "local"}, {"path", ""}, {"enabled", true}}});
    config["schedule_enabled"] = false;
    config["use_unified_schedule"] = true;
    config["custom_schedule_days"] = default_schedule_days();
    config["unified_start_time"] = "17:00";
    config["unified_end_time"] = "02:00";
    config["save_game_path"] = platform::default_save_games_dir();
    config["blueprint_path"] = "";
    config["blueprint_upload_enabled"] = true;
    config["log_retain_days"] = 7;
    config["saved_autosaves"] = 10;
    config["custom_startup_params"] = "";
    config["appearance_mode"] = "Light";
    config["color_theme"] = "blue";
    config["update_channel"] = "test";
    config["auto_check_update"] = false;
    config["custom_colors"] = Json::object();
    config["layout_key"] = "classic_sidebar";
    config["web_enabled"] = false;
    config["web_port"] = 8899;
    config["web_password"] = random_web_password();
    config["monitored_servers"] =
        Json::array({Json{{"name", "本机服务器"}, {"host", "localhost"}, {"port", 7777}, {"token", ""}}});
    config["active_server"] = 0;
    config["cloud_provider"] = "aliyun";
    config["cloud_access_token"] = "";
    config["cloud_refresh_token"] = "";
    config["cloud_remote_dir"] = "/apps/Orvane/存档备份";
    config["quark_cookie"] = "";
    config["aliyun_drive_id"] = "";
    return config;
}

Json LATER_DEFAULTS() {
    Json later = Json::object();
    // The Aliyun Drive open platform trades refresh tokens only for a registered application; each
    // user registers their own, so no secret ships with the program.
    later["aliyun_client_id"] = "";
    later["aliyun_client_secret"] = "";
    // Empty: the update server addresses this build was made with.
    later["update_base_url"] = "";
    later["update_fallback_url"] = "";
    // The web console serves HTTPS when both name PEM files (a certificate and its key).
    later["web_https_cert"] = "";
    later["web_https_key"] = "";
    // A stop first lets the server save (through its API, else on SIGINT) for up to this long;
    // 0 ends it at once, as earlier versions did.
    later["stop_grace_seconds"] = 30;
    // A server whose API has stopped answering for this long is restarted; 0 turns this off.
    later["watchdog_minutes"] = 5;
    // SFTP backup locations are held to the host keys in this file; empty: "known_hosts" beside
    // the settings file.
    later["sftp_known_hosts"] = "";
    // Webhooks told of crashes, failed backups and the like: each `url`, `kind` ("discord" or
    // "json"), `enabled` and `events`.
    later["webhooks"] = Json::array();
    // Hours between looks for a newer server build through SteamCMD; 0 turns them off.
    later["server_update_check_hours"] = 6;
    // A newer server build is installed by itself when nobody plays.
    later["server_auto_update"] = false;
    // The password of a private Steam branch (-betapassword); empty for public and experimental.
    later["server_beta_password"] = "";
    return later;
}

}  // namespace orvane
