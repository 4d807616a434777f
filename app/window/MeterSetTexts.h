#pragma once

#include <QString>

#include <cstddef>

class TMeterSet;

// What the window tells of the meter set, without widgets.

// What to do while no chart shows: plug in a meter, give access to one, or switch on its
// channels; empty when a chart shows.
QString ChartHintText(const TMeterSet& meters, bool noChartShows);
// How many meters are connected, and how many lack access, for the status bar.
QString MetersStateText(std::size_t connected, std::size_t withoutAccess);
