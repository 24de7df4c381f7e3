// A service manager kept in one JSON file, for tests whose operations run in several processes
// that are killed half way: every call reads and rewrites the file, so what one process
// registered the next one finds. Starting checks that the registered program exists, which is all
// those tests need of a running service. A registration writes the file once per call the real
// service manager takes (made or changed, described, given its restart actions), reaching the
// steps of kServiceRegisterSteps between them. While a file named like the list with
// ".fail-register" appended exists, every registration fails. Windows only.
#pragma once

#include <string>
#include <vector>

#include "products/service_control.h"

namespace nv::test {

class FileServiceControl : public ServiceControl {
public:
    explicit FileServiceControl(std::wstring file) : file_(std::move(file)) {}

    ServiceStatus Query(const std::wstring& service) override;
    std::string Stop(const std::wstring& service, std::uint32_t timeoutMs) override;
    std::string Start(const std::wstring& service, std::uint32_t timeoutMs) override;
    std::string Register(const ServiceDefinition& definition) override;
    std::string Remove(const std::wstring& service) override;
    bool List(std::vector<std::wstring>& names, std::string& error) override;
    std::string SetAutomaticStart(const std::wstring& service, bool automatic) override;

    // Whether the service was given its restart-on-failure actions.
    bool HasRestartActions(const std::wstring& service);

private:
    std::wstring file_;
};

// The file whose presence makes registrations fail.
std::wstring FailRegisterFile(const std::wstring& servicesFile);

// The program of a service command line: the text between its first two double quotes, or up to
// the first blank.
std::wstring ServiceProgramOf(const std::wstring& commandLine);

}  // namespace nv::test
