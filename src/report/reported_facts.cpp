// The report-side table of per-host inventory facts and the names of its keys.
#include "report/reported_facts.h"

Reported_Facts all_reported_facts;

std::string_view fact_label(std::string_view key) {
    for (const auto &fact : kReportedFacts)
        if (key == fact.key) return fact.label;
    return key;
}

std::string_view fact_key(std::string_view label) {
    for (const auto &fact : kReportedFacts)
        if (label == fact.label) return fact.key;
    return {};
}
