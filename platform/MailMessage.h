#pragma once
// E-mail message reader over GMime 3.
class MailMessage;
class MimePart;
