#pragma once

// Accessibility of the installer's own controls. Qt describes its standard widgets by their
// class (a push button, a label); the controls drawn here would read as bare panes, so a
// factory gives them their roles, names, states and values:
//
//   UxProgressBar       ProgressBar, its accessible name, the value (0 to 100) and "N%"
//   MultiLangItemView   RadioButton named after its language, checked while selected,
//                       pressed by the "press" action as by a click
//   PageIndicatorView   PageTab "Banner N of M", selected while its item is on show
//   UxBannerItemView    Graphic named "Banner"
//   BorderlessWindow    Dialog while it is shown modally (a sheet), else Window; named by its
//                       window title, described by its accessible description
//
// The factory is installed when the application object is made. Each of these controls also
// calls InstallUxAccessibility() when it is made, which installs it if it is not yet (the
// first call wins; later ones do nothing) and keeps this file in every program that uses the
// controls. GUI thread only.
void InstallUxAccessibility();
