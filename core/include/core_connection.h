// Starting and stopping the one connection of the streaming core.
#pragma once

#include "core.h"

// Checks and corrects the settings, then runs the eleven connection stages on the caller's
// thread. 0 when the stream is up, -1 for a refused start, else the failing stage's code.
// The three table pointers may be null.
int HvStartConnection(SERVER_INFORMATION* server, CORE_STREAM_SETTINGS* settings, CORE_LISTENER_TABLE* listener,
                      CORE_VIDEO_TABLE* video, CORE_AUDIO_TABLE* audio, void* videoContext, int videoFlags,
                      void* audioContext, int audioFlags);

// Undoes the stages from the last one reached down to none; never fails.
void core_stop_connection();

// Calls off a start that runs on another thread: each of its waits ends within a tenth of a second,
// the stage that was waiting fails, the stop undoes the stages before it and the start returns that
// stage's code. The request holds until the connection's stop, so a start that has not begun its
// stages yet gives up too; call it only while a start runs or is about to.
void HvInterruptConnection();
