#pragma once

#include <array>

// Everything the program knows about the dedicated server and SteamCMD as installed on this
// system. No other file spells these names.
namespace orvane::platform::dedicated_server {

inline constexpr const char* STEAM_APP_ID = "1690800";

// Launch options, each followed by its value.
inline constexpr const char* OPTION_PORT = "-Port=";
inline constexpr const char* OPTION_RELIABLE_PORT = "-ReliablePort=";
inline constexpr const char* OPTION_MAX_PLAYERS = "-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=";

// The server opens a console window whose title holds one of these (Windows only).
inline constexpr std::array<const char*, 2> CONSOLE_TITLE_WORDS = {"FactoryServer", "FactoryGame"};

inline constexpr const char* STEAMCMD_DOWNLOAD_BASE = "https://steamcdn-a.akamaihd.net/client/installer/";

#if defined(_WIN32)
inline constexpr const char* LAUNCH_PROGRAM = "FactoryServer.exe";  // in the server folder
// What a running server shows as; a stop ends every process of these names.
inline constexpr std::array<const char*, 3> IMAGE_NAMES = {
    "FactoryServer.exe", "FactoryServer-Win64-Shipping.exe", "FactoryServer-Win64-Shipping-Cmd.exe"};
inline constexpr const char* CONFIG_PLATFORM_FOLDER = "WindowsServer";  // under FactoryGame/Saved/Config
inline constexpr const char* SAVE_GAMES_RELATIVE = "FactoryGame\\Saved\\SaveGames";  // under LOCALAPPDATA
inline constexpr const char* STEAMCMD_PROGRAM = "steamcmd.exe";
inline constexpr const char* STEAMCMD_ARCHIVE = "steamcmd.zip";
#else
inline constexpr const char* LAUNCH_PROGRAM = "FactoryServer.sh";
// The script starts the binary as a child, so both run.
inline constexpr std::array<const char*, 2> IMAGE_NAMES = {"FactoryServer.sh",
                                                           "FactoryServer-Linux-Shipping"};
inline constexpr const char* CONFIG_PLATFORM_FOLDER = "LinuxServer";
inline constexpr const char* SAVE_GAMES_RELATIVE = "Epic/FactoryGame/Saved/SaveGames";  // under ~/.config
inline constexpr const char* STEAMCMD_PROGRAM = "steamcmd.sh";
inline constexpr const char* STEAMCMD_ARCHIVE = "steamcmd_linux.tar.gz";
#endif

}  // namespace orvane::platform::dedicated_server
