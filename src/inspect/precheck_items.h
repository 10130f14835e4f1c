// The pre-check's system items that are not methods of Multi_Executor. Each runs on the host's
// pre-check session, logs its findings and sets `run.failed` where the item marks the host failed.
// Items A and D catch their own failures; a failure escaping the others ends the pre-check.
#pragma once

struct Precheck_Run;

void check_installed_software(Precheck_Run &run);   // A
void check_passwordless_sudo(Precheck_Run &run);    // B: findings only, never the flag
void check_video_group(Precheck_Run &run);          // C: findings only, never the flag
void check_ssh_between_hosts(Precheck_Run &run);    // D: key logins tried on the host
void check_iommu(Precheck_Run &run);                // E
void check_pcie_acs(Precheck_Run &run);             // F
void check_container_mappings(Precheck_Run &run);   // H
void record_qora_version(Precheck_Run &run);        // K
