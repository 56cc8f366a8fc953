#include "RenderToPDF.h"

#include "MailMessage.h"

RenderToPDF::RenderToPDF() = default;
RenderToPDF::~RenderToPDF() = default;
