// field_variants.h: bench-only ways of filling the field, the yardsticks for updateField.
#pragma once

// The floor: only the sines of one quadrant, stored once each in memory order, nothing copied.
void updateQuadrantOnly();

// The naive field: a sine for every one of the samples, no symmetry used.
void updateEverySample();

// The straightforward form: one quadrant of sines, then three mirror passes, each over the
// quadrant row by row, as the field's rule is usually first written down.
void updateWithThreeMirrorPasses();
