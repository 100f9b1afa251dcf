#pragma once

// Registers the images and forms compiled into the client.
void initMiraboldResources();
