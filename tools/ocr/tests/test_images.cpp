#include <fcntl.h>
#include <onnx/onnx-ml.pb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "tools/ocr/tests/test_support.h"

extern char **environ;

namespace ocrtool::test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ocrtool-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream s;
    s << file.rdbuf();
    return s.str();
}

cv::Mat renderLines(const std::vector<std::string> &lines, double fontScale, int thickness) {
    const int face = cv::FONT_HERSHEY_SIMPLEX;
    int width = 40, height = 30;
    std::vector<cv::Size> sizes;
    for (const auto &line : lines) {
        int baseline = 0;
        sizes.push_back(cv::getTextSize(line, face, fontScale, thickness, &baseline));
        width = std::max(width, sizes.back().width + 60);
        height += sizes.back().height * 2 + 10;
    }
    cv::Mat image(height + 20, width, CV_8UC3, cv::Scalar(255, 255, 255));
    int y = 30;
    for (size_t i = 0; i < lines.size(); ++i) {
        y += sizes[i].height;
        cv::putText(image, lines[i], cv::Point(30, y), face, fontScale, cv::Scalar(20, 20, 20), thickness, cv::LINE_AA);
        y += sizes[i].height + 10;
    }
    return image;
}

std::string installedModelFolder() {
    // The required-models check points this at an empty folder.
    const char *elsewhere = std::getenv("TESSARON_TEST_MODEL_DIR");
    std::string folder = elsewhere && *elsewhere ? elsewhere : OCRTOOL_MODEL_DIR;
    for (const char *name : {"/det.onnx", "/rec.onnx", "/cls.onnx"})
        if (!std::filesystem::exists(folder + name)) return {};
    return folder;
}

ProcessResult runOcrProgram(const std::vector<std::string> &arguments,
                            const std::function<void(int input)> &whileRunning) {
    TemporaryFolder folder;
    std::string outPath = folder.file("out"), errPath = folder.file("err");
    ProcessResult result;
    int input[2] = {-1, -1};
    if (whileRunning && ::pipe(input) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (whileRunning) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
    }
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{OCRTOOL_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, OCRTOOL_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (whileRunning) {
        ::close(input[0]);
        if (spawned == 0) whileRunning(input[1]);
        ::close(input[1]);
    }
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

TinyModel::TinyModel(int opset) : model(new onnx::ModelProto) {
    model->set_ir_version(8);
    auto *o = model->add_opset_import();
    o->set_domain("");
    o->set_version(opset);
    model->mutable_graph()->set_name("tiny");
}

TinyModel::~TinyModel() {
    delete model;
}

void TinyModel::input(const std::string &name) {
    auto *v = model->mutable_graph()->add_input();
    v->set_name(name);
    v->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
}

void TinyModel::output(const std::string &name) {
    auto *v = model->mutable_graph()->add_output();
    v->set_name(name);
    v->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
}

void TinyModel::constant(const std::string &name, const std::vector<int64_t> &shape, const std::vector<float> &values) {
    auto &n = node("Constant", {}, {name});
    auto *a = n.add_attribute();
    a->set_name("value");
    a->set_type(onnx::AttributeProto::TENSOR);
    auto *t = a->mutable_t();
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : shape) t->add_dims(d);
    t->set_raw_data(std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(float)));
}

void TinyModel::intConstant(const std::string &name, const std::vector<int64_t> &shape,
                            const std::vector<int64_t> &values) {
    auto &n = node("Constant", {}, {name});
    auto *a = n.add_attribute();
    a->set_name("value");
    a->set_type(onnx::AttributeProto::TENSOR);
    auto *t = a->mutable_t();
    t->set_data_type(onnx::TensorProto::INT64);
    for (auto d : shape) t->add_dims(d);
    for (auto v : values) t->add_int64_data(v);
}

onnx::NodeProto &TinyModel::node(const std::string &op, const std::vector<std::string> &inputs,
                                 const std::vector<std::string> &outputs) {
    auto *n = model->mutable_graph()->add_node();
    n->set_op_type(op);
    n->set_name(op + "_" + std::to_string(model->graph().node_size()));
    for (const auto &i : inputs) n->add_input(i);
    for (const auto &o : outputs) n->add_output(o);
    return *n;
}

void TinyModel::metadata(const std::string &key, const std::string &value) {
    auto *p = model->add_metadata_props();
    p->set_key(key);
    p->set_value(value);
}

std::string TinyModel::bytes() const {
    return model->SerializeAsString();
}

void TinyModel::save(const std::string &path) const {
    writeFile(path, bytes());
}

void setInts(onnx::NodeProto &node, const std::string &name, const std::vector<int64_t> &values) {
    auto *a = node.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto v : values) a->add_ints(v);
}

void setInt(onnx::NodeProto &node, const std::string &name, int64_t value) {
    auto *a = node.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(value);
}

void setFloat(onnx::NodeProto &node, const std::string &name, float value) {
    auto *a = node.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::FLOAT);
    a->set_f(value);
}

void setString(onnx::NodeProto &node, const std::string &name, const std::string &value) {
    auto *a = node.add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::STRING);
    a->set_s(value);
}

} // namespace ocrtool::test
