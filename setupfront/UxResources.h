#pragma once

// Registers the window's resources (strings tables, theme) once. They are compiled into a
// static library, so a program would otherwise drop them at link time; every reader of the
// resources calls this first.
void EnsureUxResources();
