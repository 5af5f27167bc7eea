// render.h: draws one frame of the pattern into the back buffer.
#pragma once

// Called by the main loop whenever no event is waiting. Expects the projection set up by reshape
// and the model-view matrix current; neither clears nor swaps the buffers.
void renderFrame();
