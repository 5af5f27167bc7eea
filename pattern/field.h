// field.h: the grid of colour samples behind the pattern and the three channel frequencies.
#pragma once

struct RgbSample {
    float r, g, b;
};

constexpr int fieldSize = 128;
constexpr int quadrantSize = fieldSize / 2;
constexpr int lastIndex = fieldSize - 1;

// Indexed field[x][y]: x is the column, y the row; one column's samples lie together in memory.
extern RgbSample field[fieldSize][fieldSize];

extern float redFrequency;
extern float greenFrequency;
extern float blueFrequency;

// Called by renderFrame before drawing: recomputes every sample from the current frequencies.
void updateField();

// Called by renderFrame after drawing: moves the pattern on by one frame's step.
void advanceFrequencies();
