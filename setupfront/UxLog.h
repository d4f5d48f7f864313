#pragma once

#include <QString>

// The window's log lines. Everything goes through Qt's message handler so that the
// application decides where lines end up and tests can capture them.
void UxLog(const QString& line);

// Replaces the single "%@" placeholder of a log format with `value`.
QString UxLogFormat(const QString& format, const QString& value);
