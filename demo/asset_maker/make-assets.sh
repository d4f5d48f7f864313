#!/usr/bin/env bash
# Redraws the demo's committed banners (demo/assets/banner-*.png, banner-3.mp4) with Qt,
# without a display. Needs a build folder configured with the window (Qt) on.
#   demo/asset_maker/make-assets.sh [build folder, default: build]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
cmake --build "$BUILD" --target make_demo_assets
QT_QPA_PLATFORM=offscreen "$BUILD/bin/make_demo_assets" demo/assets
