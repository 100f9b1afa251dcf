/*
 * Runs Qt's explicit resource initialisation, which resources in a static library need.
 */
#include "resourcesinit.h"

#include <QtGlobal>

void initMiraboldResources()
{
    Q_INIT_RESOURCE(resources);
}
