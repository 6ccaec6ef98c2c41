#!/usr/bin/env bash
export WINEPREFIX="$HOME/Games/star-citizen"
# export wine_path="/path/to/custom/runner/bin"
export wine_path="$(command -v wine | xargs dirname)"
export wine_path="$WINEPREFIX/runners/lug-wine-tkg-10.1/bin"
"$wine_path/wine" "C:\Program Files\Roberts Space Industries\RSI Launcher\RSI Launcher.exe"
