// The rendering pipeline (RenderToPDF::main) is not part of these tests, but every operation
// object needs it in its virtual table. This weak stand-in is replaced by the real pipeline
// whenever that is linked in; a test that runs it anyway fails.
#include "RenderToPDF.h"

#include <gtest/gtest.h>

__attribute__((weak)) void RenderToPDF::main()
{
    ADD_FAILURE() << "RenderToPDF::main ran its test stand-in: the rendering pipeline is not linked in";
}
