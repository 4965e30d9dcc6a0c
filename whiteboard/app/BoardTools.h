#pragma once

// The ids the tool bar gives its buttons. They are the ids of the bar's
// button groups, so they are ints underneath; these names are the only place
// that says which number is which.

// The figure buttons: what a press on the board draws, or choose mode (the
// pointer passes through the board to the desktop).
enum class BoardFigure : int {
    Erase = -1,
    Pen = 1,
    Rect = 2,
    Line = 3,
    Ellipse = 4,
    Text = 5,
    Choose = 6,
    Arrow = 7,
};

// The tool button's entries, in the order of the tool menu's rows (the menu
// numbers its rows from 1).
enum class BoardTool : int {
    Magnifier = 1,
    Timer = 2,
    Screenshot = 3,
    Settings = 4,
};

// The colour boxes.
enum class BoardInk : int {
    Black = 1,
    Blue = 2,
    Red = 3,
    White = 4,
    Green = 5,
    Yellow = 6,
};

template <class Id>
constexpr int GroupId(Id id) {
    return static_cast<int>(id);
}
