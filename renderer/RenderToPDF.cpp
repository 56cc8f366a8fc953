#include "RenderToPDF.h"

#include "MailMessage.h"

RenderToPDF::RenderToPDF() : job(std::make_shared<const RenderJob>()) {}
RenderToPDF::~RenderToPDF() = default;
